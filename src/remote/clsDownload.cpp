#include "remote/clsDownload.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>

#include "remote/ProgressLine.h"
#include "remote/ReleaseGate.h"
#include "remote/frmShowDownload.h"
#include "start/Failure.h"
#include "start/Services.h"
#include "start/Text.h"
#include "start/WindowSystem.h"

namespace tolvane {
namespace {

constexpr std::int32_t kInternalError = 51;
constexpr double kBarStart = 235;
constexpr double kBarStep = 500;
constexpr double kBarFull = 5235;

const char kSessionFailed[] = "An error occurred calling InternetOpen function";
const char kReadFailed[] = "An error occurred calling InternetReadFile function: ";
const char kInterrupted[] = "the connection was interrupted before the whole file arrived";

enum class Step {
    CheckInputs,
    OpenSession,
    CheckSession,
    OpenUrl,
    CheckUrl,
    DropStalePart,
    TakeFileNumber,
    OpenFile,
    MakeBuffer,
    ShowName,
    StartPass,
    Yield,
    CheckCancel,
    Read,
    CheckCount,
    Write,
    Finish,
    CleanUp,
};

// "https://host:port/..." -> "host:port"
std::string hostOf(const std::string& base) {
    auto scheme = base.find("://");
    std::string rest = scheme == std::string::npos ? base : base.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

// The path as the caller meant it: a quoted name left by an earlier run names the same file.
std::string unquoted(const std::string& path) {
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        return path.substr(1, path.size() - 2);
    return path;
}

// One run of CopyURLToFile: its steps are the methods, what they share are the members.
class CopyRun {
  public:
    CopyRun(clsDownload& d, Context& ctx)
        : d_(d), ctx_(ctx), strTarget_(unquoted(d.FileName)), english_(ctx.english()) {}

    void run() {
        d_.bolComplete = false;
        // A wait on the network keeps the windows alive, and a cancel clicked meanwhile ends it.
        ctx_.http.setWaitHook([this] {
            showProgress();  // a stall shows as a falling speed
            ctx_.windows.doEvents();
            return !d_.bolCancel;
        });
        Step step = Step::CheckInputs;
        try {
            while (step != Step::CleanUp) {
                try {
                    step = perform(step);
                } catch (const Failure& f) {
                    fail(step, f);
                } catch (const std::bad_alloc&) {
                    fail(step, Failure(err::OutOfMemory));
                } catch (const std::exception& e) {
                    fail(step, Failure(kInternalError, e.what()));
                }
            }
        } catch (...) {
            // The program is ending under the download.
            release();
            throw;
        }
        release();
        if (pending_) reportFailure();
        if (d_.frmShowDownload) {
            try {
                ctx_.windows.unload(*d_.frmShowDownload);
            } catch (const std::exception&) {
            }
        }
    }

  private:
    Step perform(Step step) {
        switch (step) {
            case Step::CheckInputs: return checkInputs();
            case Step::OpenSession: return openSession();
            case Step::CheckSession: return checkSession();
            case Step::OpenUrl: return openUrl();
            case Step::CheckUrl: return checkUrl();
            case Step::DropStalePart: return dropStalePart();
            case Step::TakeFileNumber: return takeFileNumber();
            case Step::OpenFile: return openFile();
            case Step::MakeBuffer: return makeBuffer();
            case Step::ShowName: return showName();
            case Step::StartPass: return startPass();
            case Step::Yield: return yield();
            case Step::CheckCancel: return d_.bolCancel ? Step::CleanUp : Step::Read;
            case Step::Read: return read();
            case Step::CheckCount: return lngBytesRead_ == 0 ? Step::Finish : Step::Write;
            case Step::Write: return write();
            case Step::Finish: return finish();
            case Step::CleanUp: break;
        }
        return Step::CleanUp;
    }

    Step checkInputs() {
        if (d_.URL.empty() || strTarget_.empty()) throw Failure(err::InvalidCall);
        if (ctx_.signing.on()) {
            // Nothing is fetched that the vendor's signed list does not name.
            const release::Entry* entry = remote::entryForUrl(ctx_, d_.URL);
            if (!entry)
                throw Failure(err::NotVendorFile,
                              ctx_.sys.displayPath(strTarget_) +
                                  (english_ ? ": the file is not in the vendor's signed release list"
                                            : ": die Datei steht nicht in der signierten Liste "
                                              "des Herstellers"));
            check_.emplace(*ctx_.signing.crypto, *entry);
            entry_ = entry;
        }
        return Step::OpenSession;
    }

    Step openSession() {
        hSession_ = ctx_.http.InternetOpenA(ctx_.sys.programFacts().exeName,
                                            INTERNET_OPEN_TYPE_PRECONFIG, 0);
        return Step::CheckSession;
    }

    Step checkSession() {
        if (hSession_ == 0) throw Failure(err::InternetFailure, kSessionFailed);
        return Step::OpenUrl;
    }

    Step openUrl() {
        hUrl_ = ctx_.http.InternetOpenUrlA(hSession_, d_.URL, INTERNET_FLAG_EXISTING_CONNECT);
        return Step::CheckUrl;
    }

    Step checkUrl() {
        if (hUrl_ == 0 && d_.bolCancel) return Step::CleanUp;  // a cancel during the open
        if (hUrl_ == 0)
            throw Failure(err::InternetFailure,
                          "An error occurred calling InternetOpenUrl function. "
                          "InternetSession=" +
                              std::to_string(static_cast<std::int32_t>(hSession_)) +
                              ", URL=" + d_.URL + failureText());
        // The signed size is known before a byte is taken: the server must announce it or none.
        const std::int64_t announced = ctx_.http.contentLength(hUrl_);
        if (entry_ && announced >= 0 && announced != entry_->size)
            throw Failure(err::NotVendorFile,
                          ctx_.sys.displayPath(strTarget_) + ": " +
                              text::vendor::lengthDiffers(english_, announced, entry_->size));
        return Step::DropStalePart;
    }

    Step dropStalePart() {
        // Parts that a killed run left behind; another copy's part is left alone.
        ctx_.sys.removeStaleParts(strTarget_);
        return Step::TakeFileNumber;
    }

    Step takeFileNumber() {
        intFile_ = ctx_.sys.freeFile();
        return Step::OpenFile;
    }

    Step openFile() {
        strPart_ = ctx_.sys.openPartFile(strTarget_, intFile_);
        bolFileOpen_ = true;
        if (check_) check_->readBack(ctx_.sys.readerOf(intFile_));
        return Step::MakeBuffer;
    }

    Step makeBuffer() {
        strChunk_.assign(kPieceSize, ' ');
        return Step::ShowName;
    }

    Step showName() {
        if (d_.frmShowDownload)
            d_.frmShowDownload->lblDownload.caption = ctx_.sys.displayPath(d_.FileName);
        total_ = ctx_.http.contentLength(hUrl_);
        return Step::StartPass;
    }

    Step startPass() {
        bolRetry_ = false;
        if (d_.frmShowDownload) {
            double& width = d_.frmShowDownload->lblPercent.width;
            if (width == 0 || width >= kBarFull) width = kBarStart;
            width += kBarStep;
        }
        showProgress();
        return Step::Yield;
    }

    Step yield() {
        ctx_.windows.doEvents();
        return Step::CheckCancel;
    }

    Step read() {
        if (pastEntry_) throw *pastEntry_;  // what is refused stays refused
        // What waits at the client is taken at once: a read never waits for more than a chunk.
        const std::int64_t ahead = ctx_.http.bytesArrived(hUrl_) - received_;
        const auto wanted = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(ahead, kChunkSize, kPieceSize));
        std::uint32_t delivered = 0;
        if (!ctx_.http.InternetReadFile(hUrl_, strChunk_.data(), wanted, delivered)) {
            if (d_.bolCancel) return Step::CleanUp;  // the wait was abandoned for it
            std::string why = ctx_.http.failureText();
            throw Failure(err::InternetFailure, kReadFailed + (why.empty() ? kInterrupted : why));
        }
        lngBytesRead_ = std::min(delivered, wanted);
        // Not one byte past the signed size reaches the part file.
        if (entry_ && received_ + lngBytesRead_ > entry_->size) {
            pastEntry_ =
                Failure(err::NotVendorFile, ctx_.sys.displayPath(strTarget_) + ": " +
                                                text::vendor::pastEntry(english_, entry_->size));
            throw *pastEntry_;
        }
        return Step::CheckCount;
    }

    Step write() {
        const std::string_view bytes = std::string_view(strChunk_).substr(0, lngBytesRead_);
        ctx_.sys.writeBytes(intFile_, bytes);
        if (check_) check_->add(bytes);
        received_ += lngBytesRead_;
        return Step::StartPass;
    }

    Step finish() {
        // A flush or close that fails may have lost bytes: the part replaces nothing then, not
        // even when the close is tried again (the file is gone from the table by then).
        if (bolFileOpen_) {
            bolFileOpen_ = false;
            auto keepFailure = [&](auto&& action) {
                try {
                    action();
                } catch (const Failure& f) {
                    if (!closeFailure_) closeFailure_ = f;
                }
            };
            // Flushed first when checked: the disk writes while the check catches up.
            if (check_) keepFailure([&] { ctx_.sys.flushFile(intFile_); });
            keepFailure([&] { ctx_.sys.closeFile(intFile_); });
        }
        if (closeFailure_) throw *closeFailure_;
        if (check_) {
            std::string why = check_->verdict(english_);
            if (!why.empty())
                throw Failure(err::NotVendorFile, ctx_.sys.displayPath(strTarget_) + ": " + why);
        }
        ctx_.sys.commitFile(strPart_, strTarget_);
        d_.bolComplete = true;
        return Step::CleanUp;
    }

    // What the client can tell of a failed open, after the description.
    std::string failureText() const {
        const std::string why = ctx_.http.failureText();
        return why.empty() ? why : ": " + why;
    }

    void showProgress() {
        if (!d_.frmShowDownload) return;
        const std::int64_t arrived = std::max(received_, ctx_.http.bytesArrived(hUrl_));
        if (auto line = meter_.update(ctx_.sys.tickCount(), arrived, total_, english_))
            d_.frmShowDownload->lblProgress.caption = std::move(*line);
    }

    // The first failure of a step lets it run once more; the second ends the run.
    void fail(Step& step, Failure f) {
        if (!bolRetry_) {
            bolRetry_ = true;
            d_.FileName = "\"" + d_.FileName + "\"";
            strFirstError_ = " (" + f.description() + ") " + std::string(text::CrLf);
            return;
        }
        pending_ = std::move(f);
        step = Step::CleanUp;
    }

    // Releases what the run holds. Failures here are ignored: there is nothing left to retry
    // and no one to tell but the user, who hears of the failure that matters.
    void release() {
        auto quietly = [](auto&& action) {
            try {
                action();
            } catch (const std::exception&) {
            }
        };
        check_.reset();  // its reader lets go of the part before the part goes
        if (bolFileOpen_) {
            bolFileOpen_ = false;
            quietly([&] { ctx_.sys.closeFile(intFile_); });
        }
        if (hUrl_ != 0) quietly([&] { ctx_.http.InternetCloseHandle(hUrl_); });
        if (hSession_ != 0) quietly([&] { ctx_.http.InternetCloseHandle(hSession_); });
        ctx_.http.setWaitHook(nullptr);
        if (!strPart_.empty() && !d_.bolComplete) quietly([&] { ctx_.sys.deleteFiles(strPart_); });
    }

    void reportFailure() {
        try {
            const bool en = ctx_.english();
            const std::string crlf2 = std::string(text::CrLf) + std::string(text::CrLf);
            const std::string host = hostOf(ctx_.vendorBase);
            std::string prompt = (en ? "Error in download:" : "Fehler beim Download:") +
                                 strFirstError_ + std::to_string(pending_->number()) + crlf2 +
                                 pending_->description() + crlf2;
            if (en)
                prompt += "Please go to " + host + "/money/rechneren.htm" +
                          " to download the requested files manually.";
            else
                prompt += "Bitte gehen Sie auf " + host + "/money/rechner.htm" +
                          " um die Dateien von Hand herunterzuladen";
            ctx_.windows.messageBox(prompt, mb::Critical,
                                    en ? "Error in download" : "Fehler beim Download");
        } catch (const std::exception&) {
        }
    }

    clsDownload& d_;
    Context& ctx_;
    // Quoting FileName on a failure is for the caller's eyes; the file on disk never gets
    // quote characters in its name.
    const std::string strTarget_;
    const bool english_;
    HINTERNET hSession_ = 0;
    HINTERNET hUrl_ = 0;
    int intFile_ = 0;
    bool bolFileOpen_ = false;
    std::string strPart_;  // this run's own part file, once made
    std::string strChunk_;
    std::uint32_t lngBytesRead_ = 0;
    bool bolRetry_ = false;
    std::string strFirstError_;
    std::optional<Failure> pending_;
    std::optional<Failure> closeFailure_;
    ProgressMeter meter_;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
    std::optional<release::Check> check_;  // with the vendor's key: the file's entry
    const release::Entry* entry_ = nullptr;
    std::optional<Failure> pastEntry_;
};

}  // namespace

void clsDownload::CopyURLToFile() { CopyRun(*this, ctx_).run(); }

}  // namespace tolvane
