#include "remote/clsDownload.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>

#include "remote/ProgressLine.h"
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

}  // namespace

void clsDownload::CopyURLToFile() {
    HINTERNET hSession = 0;
    HINTERNET hUrl = 0;
    int intFile = 0;
    bool bolFileOpen = false;
    std::string strChunk;
    std::uint32_t lngBytesRead = 0;
    bool bolRetry = false;
    std::string strFirstError;
    std::optional<Failure> pending;
    std::optional<Failure> closeFailure;

    // Quoting FileName on a failure is for the caller's eyes; the file on disk never gets
    // quote characters in its name.
    const std::string strTarget = unquoted(FileName);
    std::string strPart;  // this run's own part file, once made
    bolComplete = false;

    ProgressMeter meter;
    std::int64_t received = 0;
    std::int64_t total = -1;
    const bool english = ctx_.english();
    auto showProgress = [&] {
        if (!frmShowDownload) return;
        const std::int64_t arrived = std::max(received, ctx_.http.bytesArrived(hUrl));
        if (auto line = meter.update(ctx_.sys.tickCount(), arrived, total, english))
            frmShowDownload->lblProgress.caption = std::move(*line);
    };

    auto perform = [&](Step step) -> Step {
        switch (step) {
            case Step::CheckInputs:
                if (URL.empty() || strTarget.empty()) throw Failure(err::InvalidCall);
                return Step::OpenSession;
            case Step::OpenSession:
                hSession = ctx_.http.InternetOpenA(ctx_.sys.programFacts().exeName,
                                                   INTERNET_OPEN_TYPE_PRECONFIG, 0);
                return Step::CheckSession;
            case Step::CheckSession:
                if (hSession == 0) throw Failure(err::InternetFailure, kSessionFailed);
                return Step::OpenUrl;
            case Step::OpenUrl:
                hUrl = ctx_.http.InternetOpenUrlA(hSession, URL, INTERNET_FLAG_EXISTING_CONNECT);
                return Step::CheckUrl;
            case Step::CheckUrl:
                if (hUrl == 0 && bolCancel) return Step::CleanUp;  // a cancel during the open
                if (hUrl == 0)
                    throw Failure(err::InternetFailure,
                                  "An error occurred calling InternetOpenUrl function. "
                                  "InternetSession=" +
                                      std::to_string(static_cast<std::int32_t>(hSession)) +
                                      ", URL=" + URL);
                return Step::DropStalePart;
            case Step::DropStalePart:
                // Parts that a killed run left behind; another copy's part is left alone.
                ctx_.sys.removeStaleParts(strTarget);
                return Step::TakeFileNumber;
            case Step::TakeFileNumber:
                intFile = ctx_.sys.freeFile();
                return Step::OpenFile;
            case Step::OpenFile:
                strPart = ctx_.sys.openPartFile(strTarget, intFile);
                bolFileOpen = true;
                return Step::MakeBuffer;
            case Step::MakeBuffer:
                strChunk.assign(kChunkSize, ' ');
                return Step::ShowName;
            case Step::ShowName:
                if (frmShowDownload)
                    frmShowDownload->lblDownload.caption = ctx_.sys.displayPath(FileName);
                total = ctx_.http.contentLength(hUrl);
                return Step::StartPass;
            case Step::StartPass:
                bolRetry = false;
                if (frmShowDownload) {
                    double& width = frmShowDownload->lblPercent.width;
                    if (width == 0 || width >= kBarFull) width = kBarStart;
                    width += kBarStep;
                }
                showProgress();
                return Step::Yield;
            case Step::Yield:
                ctx_.windows.doEvents();
                return Step::CheckCancel;
            case Step::CheckCancel:
                return bolCancel ? Step::CleanUp : Step::Read;
            case Step::Read: {
                std::uint32_t delivered = 0;
                if (!ctx_.http.InternetReadFile(hUrl, strChunk.data(), kChunkSize, delivered)) {
                    if (bolCancel) return Step::CleanUp;  // the wait was abandoned for it
                    std::string why = ctx_.http.failureText();
                    throw Failure(err::InternetFailure,
                                  kReadFailed + (why.empty() ? kInterrupted : why));
                }
                lngBytesRead = std::min(delivered, kChunkSize);
                return Step::CheckCount;
            }
            case Step::CheckCount:
                return lngBytesRead == 0 ? Step::Finish : Step::Write;
            case Step::Write:
                ctx_.sys.writeBytes(intFile, std::string_view(strChunk).substr(0, lngBytesRead));
                received += lngBytesRead;
                return Step::StartPass;
            case Step::Finish:
                // A close that fails may have lost bytes: the part replaces nothing then, not
                // even when the close is tried again (the file is gone from the table by then).
                if (bolFileOpen) {
                    bolFileOpen = false;
                    try {
                        ctx_.sys.closeFile(intFile);
                    } catch (const Failure& f) {
                        closeFailure = f;
                    }
                }
                if (closeFailure) throw *closeFailure;
                ctx_.sys.commitFile(strPart, strTarget);
                bolComplete = true;
                return Step::CleanUp;
            case Step::CleanUp:
                break;
        }
        return Step::CleanUp;
    };

    // Releases what the run holds. Failures here are ignored: there is nothing left to retry
    // and no one to tell but the user, who hears of the failure that matters.
    auto release = [&] {
        auto quietly = [](auto&& action) {
            try {
                action();
            } catch (const std::exception&) {
            }
        };
        if (bolFileOpen) {
            bolFileOpen = false;
            quietly([&] { ctx_.sys.closeFile(intFile); });
        }
        if (hUrl != 0) quietly([&] { ctx_.http.InternetCloseHandle(hUrl); });
        if (hSession != 0) quietly([&] { ctx_.http.InternetCloseHandle(hSession); });
        ctx_.http.setWaitHook(nullptr);
        if (!strPart.empty() && !bolComplete) quietly([&] { ctx_.sys.deleteFiles(strPart); });
    };

    auto fail = [&](Step& step, Failure f) {
        if (!bolRetry) {
            bolRetry = true;
            FileName = "\"" + FileName + "\"";
            strFirstError = " (" + f.description() + ") " + std::string(text::CrLf);
            return;  // the same step once more
        }
        pending = std::move(f);
        step = Step::CleanUp;
    };

    // A wait on the network keeps the windows alive, and a cancel clicked meanwhile ends it.
    ctx_.http.setWaitHook([this, &showProgress] {
        showProgress();  // a stall shows as a falling speed
        ctx_.windows.doEvents();
        return !bolCancel;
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
    if (pending) {
        try {
            const bool en = ctx_.english();
            const std::string crlf2 = std::string(text::CrLf) + std::string(text::CrLf);
            const std::string host = hostOf(ctx_.vendorBase);
            std::string prompt = (en ? "Error in download:" : "Fehler beim Download:") +
                                 strFirstError + std::to_string(pending->number()) + crlf2 +
                                 pending->description() + crlf2;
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
    if (frmShowDownload) {
        try {
            ctx_.windows.unload(*frmShowDownload);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace tolvane
