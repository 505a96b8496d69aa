#pragma once

#include <memory>
#include <string>

#include "start/Context.h"

namespace tolvane {

class frmShowDownload;

// One file transfer from the vendor's server into a file, with its progress window.
//
// The caller makes the object, sets URL and FileName, makes a frmShowDownload whose
// objDownload refers to this object, hands it over in the member frmShowDownload, shows it
// modeless and calls CopyURLToFile. CopyURLToFile reports its own failures to the user and
// unloads the window before it returns; it never throws a failure at its caller.
//
// The body goes into a part file of this download's own beside the target and replaces the
// target only once it is whole, so a failed or cancelled download never costs the file that
// was there, and two copies of the program fetching the same file never write into one.
class clsDownload {
  public:
    explicit clsDownload(Context& ctx) : ctx_(ctx) {}

    std::string URL;
    std::string FileName;  // wrapped in double quotes when a step fails for the first time
    bool bolCancel = false;
    // True only when the whole body arrived and replaced the file at FileName.
    bool bolComplete = false;

    std::shared_ptr<tolvane::frmShowDownload> frmShowDownload;

    void CopyURLToFile();

  private:
    Context& ctx_;
};

// A read asks for one chunk at least, and for what has arrived ahead of it up to a piece: a
// fast line is then copied, written and hashed in large pieces, a slow one chunk by chunk.
inline constexpr std::uint32_t kChunkSize = 4096;
inline constexpr std::uint32_t kPieceSize = 1024 * 1024;

}  // namespace tolvane
