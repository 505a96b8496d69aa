#pragma once

#include <memory>
#include <string>

#include "start/Context.h"

namespace tolvane {

// The one object of the program: the start sequence and the services the selection window
// reaches through its objRechner.
class clsRechner : public std::enable_shared_from_this<clsRechner> {
public:
    explicit clsRechner(Context& ctx) : ctx_(ctx) {}

    std::string strRechnerText;
    std::string strCalcText;

    void Start();
    void CheckDefs();
    void InstallFiles(const std::string& strFileName, const std::string& strFilePath);
    void MakeLink(const std::string& strFile, const std::string& strPath);
    std::string GetFolder(const std::string& strDefault);

private:
    Context& ctx_;
};

}  // namespace tolvane
