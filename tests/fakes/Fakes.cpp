/*
 * Implements the test fakes: an in-memory Windows-style file system, a scripted window system, a
 * map-backed settings store, an HTTP client serving set responses and a recording shell.
 * FakeServices keeps files, folders and part files in a Disk object that every copy made by
 * anotherCopy shares, so one copy sees another's writes while each part file stays tied to the
 * copy that opened it. Paths are matched through their lower-cased form with trailing backslashes
 * trimmed, while fileNames and folderNames keep the first spelling given, which is what listings
 * return. Most service operations call failHook, letting a test throw a Failure to make that
 * operation fail. The window system and HTTP client append each call to public vectors that tests
 * inspect afterwards.
 */
#include "fakes/Fakes.h"

#include <algorithm>
#include <stdexcept>

#include "start/Failure.h"
#include "start/Text.h"

namespace tolvane::fake {
namespace {

std::string key(const std::string& path) {
    std::string k = text::lower(path);
    while (k.size() > 1 && k.back() == '\\') k.pop_back();
    return k;
}

// Everything before the last backslash, or the empty folder when there is none; c:\a\b.txt gives
// c:\a and c: gives an empty string.
std::string folderOf(const std::string& lowerPath) {
    auto p = lowerPath.rfind('\\');
    return p == std::string::npos ? std::string() : lowerPath.substr(0, p);
}

// The part after the last backslash, or the whole path; callers pass original spellings so names
// come back as created.
std::string baseName(const std::string& path) {
    auto p = path.rfind('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// Windows wildcard match without regard to case.
bool wildMatch(const std::string& pattern, const std::string& name) {
    // "*.*" means every name, with a dot or without, as on Windows.
    std::string p = pattern == "*.*" ? "*" : text::lower(pattern), n = text::lower(name);
    // Greedy matching with backtracking: star remembers the last '*' in the pattern and mark the
    // name position it started at.
    std::size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        // '?' matches any one character; any other character must be equal after lower-casing.
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            // The star is first tried as matching nothing.
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            // Retry with the last star covering one more name character; a*c against abbc makes
            // the star cover nothing, then b, then bb, after which c matches.
            pi = star + 1;
            ni = ++mark;
        } else {
            // A mismatch with no earlier star: the name cannot match.
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Trailing stars match an empty rest; any other unused pattern character means no match.
    return pi == p.size();
}

}  // namespace

// erase returns the following iterator, which keeps the loop valid while entries go; the files
// stay on the disk, and removeStaleParts in another copy may then delete them.
FakeServices::~FakeServices() {
    // Parts this copy still holds become leftovers.
    for (auto it = disk_->heldParts.begin(); it != disk_->heldParts.end();)
        it = it->second == this ? disk_->heldParts.erase(it) : std::next(it);
}

// Registers every ancestor at each backslash, so C:\A\B adds c:, c:\a and c:\a\b; emplace keeps an
// existing spelling, so the first caller's casing wins, and the name is cut from path at the key's
// length, which also drops trailing backslashes.
void FakeServices::addFolder(const std::string& path) {
    std::string k = key(path);
    // Parents too, like a real tree.
    for (std::size_t p = k.find('\\'); p != std::string::npos; p = k.find('\\', p + 1)) {
        folders.insert(k.substr(0, p));
        disk_->folderNames.emplace(k.substr(0, p), path.substr(0, p));
    }
    folders.insert(k);
    disk_->folderNames.emplace(k, path.substr(0, k.size()));
}

// Creates the parent folders first; content is overwritten and fileNames takes the latest
// spelling, unlike folders.
void FakeServices::addFile(const std::string& path, const std::string& data) {
    std::string k = key(path);
    addFolder(folderOf(k));
    files[k] = data;
    fileNames[k] = path;
}

bool FakeServices::exists(const std::string& path) const { return files.count(key(path)) > 0; }

// A missing file throws std::out_of_range, not a program Failure.
std::string FakeServices::content(const std::string& path) const {
    auto it = files.find(key(path));
    if (it == files.end()) throw std::out_of_range("no file " + path);
    return it->second;
}

// With no hook set, every operation proceeds.
void FakeServices::check(const std::string& op, const std::string& path) {
    if (failHook) failHook(op, path);
}

// Scans the map so names match without case; the first match in map order wins, and an unset name
// gives the empty string.
std::string FakeServices::environment(const std::string& name) {
    for (auto& [k, v] : env)
        if (text::equalsNoCase(k, name)) return v;
    return {};
}

// For a name pattern the list is sorted, so the first entry is the smallest by byte value, not the
// oldest file.
std::string FakeServices::firstMatch(const std::string& pattern, int attributes) {
    check("firstMatch", pattern);
    const auto names = matches(pattern, attributes);
    return names.empty() ? std::string() : names.front();
}

std::vector<std::string> FakeServices::allMatches(const std::string& pattern, int attributes) {
    check("allMatches", pattern);
    return matches(pattern, attributes);
}

// Two modes: a pattern ending in a backslash names a folder and lists the files directly in it;
// otherwise the last part is a wildcard matched against files, and with attr::Directory also
// against folders, in the pattern's folder.
std::vector<std::string> FakeServices::matches(const std::string& pattern, int attributes) {
    std::string k = key(pattern);
    if (!pattern.empty() && pattern.back() == '\\') {
        // A folder itself: its entries, "." for a folder that exists.
        if (!folders.count(k)) return {};
        // Asked for directories, a folder path only tells whether it exists, through a single "."
        // entry.
        if (attributes & attr::Directory) return {"."};
        std::vector<std::string> names;
        // These names come in key order, unsorted.
        for (auto& [path, data] : files)
            if (folderOf(path) == k) names.push_back(baseName(fileNames[path]));
        return names;
    }
    std::string folder = folderOf(k);
    std::string namePattern = baseName(pattern);
    std::vector<std::string> names;
    for (auto& [path, data] : files)
        if (folderOf(path) == folder && wildMatch(namePattern, baseName(fileNames[path])))
            names.push_back(baseName(fileNames[path]));
    if (attributes & attr::Directory) {
        for (auto& f : folders) {
            const auto named = disk_->folderNames.find(f);
            // A folder with no recorded spelling falls back to its lower-cased key.
            const std::string name = baseName(named == disk_->folderNames.end() ? f : named->second);
            // folders holds every ancestor too, so the folderOf test keeps only direct children of
            // the pattern's folder.
            if (folderOf(f) == folder && wildMatch(namePattern, name)) names.push_back(name);
        }
    }
    // Files and folders are merged and sorted by byte value, so "B.txt" comes before "a.txt".
    std::sort(names.begin(), names.end());
    return names;
}

// Creates one level only: an existing file or folder of that name gives PathFileAccess, a missing
// parent PathNotFound; a top-level path such as C: has an empty parent and needs none.
void FakeServices::makeFolder(const std::string& path) {
    check("makeFolder", path);
    std::string k = key(path);
    if (folders.count(k) || files.count(k)) throw Failure(err::PathFileAccess);
    if (!folderOf(k).empty() && !folders.count(folderOf(k))) throw Failure(err::PathNotFound);
    folders.insert(k);
    disk_->folderNames[k] = path.substr(0, k.size());
}

// The target's folder must exist; an existing target is overwritten but keeps its recorded
// spelling.
void FakeServices::copyFile(const std::string& source, const std::string& target) {
    check("copyFile", source);
    auto it = files.find(key(source));
    if (it == files.end()) throw Failure(err::FileNotFound);
    std::string t = key(target);
    if (!folders.count(folderOf(t))) throw Failure(err::PathNotFound);
    files[t] = it->second;
    if (!fileNames.count(t)) fileNames[t] = target;
}

// Collects first and erases afterwards so the loop over files is not disturbed; no match at all
// raises FileNotFound, and deleting a part also drops the claim of the copy holding it.
void FakeServices::deleteFiles(const std::string& pattern) {
    check("deleteFiles", pattern);
    std::string folder = folderOf(key(pattern));
    std::string namePattern = baseName(pattern);
    std::vector<std::string> doomed;
    for (auto& [path, data] : files)
        if (folderOf(path) == folder && wildMatch(namePattern, baseName(fileNames[path])))
            doomed.push_back(path);
    if (doomed.empty()) throw Failure(err::FileNotFound);
    for (auto& d : doomed) {
        files.erase(d);
        fileNames.erase(d);
        disk_->heldParts.erase(d);
    }
}

// The data is copied out before the erase; when source and target share a key the file is erased
// and written back, so it survives.
void FakeServices::moveFile(const std::string& source, const std::string& target) {
    check("moveFile", source);
    auto it = files.find(key(source));
    if (it == files.end()) throw Failure(err::FileNotFound);
    std::string t = key(target);
    if (!folders.count(folderOf(t))) throw Failure(err::PathNotFound);
    std::string data = it->second;
    files.erase(it);
    fileNames.erase(key(source));
    files[t] = data;
    fileNames[t] = target;
}

// The lowest number from 1 not in openFiles, e.g. 2 when 1 and 3 are open; nothing is reserved
// until a file is opened with it.
int FakeServices::freeFile() {
    int n = 1;
    while (openFiles.count(n)) ++n;
    return n;
}

// Numbers outside 1..511 are rejected first; a missing file is created empty and an existing one
// keeps its content, so writes append to it.
void FakeServices::openBinary(const std::string& path, int fileNumber) {
    check("openBinary", path);
    if (fileNumber < 1 || fileNumber > 511) throw Failure(err::BadFileNumber);
    if (openFiles.count(fileNumber)) throw Failure(err::FileAlreadyOpen);
    std::string k = key(path);
    if (!folders.count(folderOf(k))) throw Failure(err::PathNotFound);
    if (!files.count(k)) {
        files[k] = "";
        fileNames[k] = path;
    }
    openFiles[fileNumber] = k;
}

// The hook sees the file's spelled path, so a failure can only come once the number is known to be
// open.
void FakeServices::writeBytes(int fileNumber, std::string_view bytes) {
    auto it = openFiles.find(fileNumber);
    if (it == openFiles.end()) throw Failure(err::BadFileNumber);
    check("writeBytes", fileNames[it->second]);
    files[it->second] += bytes;
}

// Nothing is buffered, so only the checks and the hook remain, letting a test fail a flush.
void FakeServices::flushFile(int fileNumber) {
    auto it = openFiles.find(fileNumber);
    if (it == openFiles.end()) throw Failure(err::BadFileNumber);
    check("flushFile", fileNames[it->second]);
}

// The path is read before the erase, which invalidates the iterator holding it.
void FakeServices::closeFile(int fileNumber) {
    auto it = openFiles.find(fileNumber);
    if (it == openFiles.end()) throw Failure(err::BadFileNumber);
    const std::string path = fileNames[it->second];
    // Like the real one: the number is free again even when the close fails.
    openFiles.erase(it);
    check("closeFile", path);
}

// For target C:\Dl\setup.exe, with no parts made yet on this disk, the name is
// C:\Dl\.setup.exe.part-100001; the shared counter keeps names unique across copies, and the part
// is recorded as held by this copy so cleanup by the others leaves it alone.
std::string FakeServices::openPartFile(const std::string& target, int fileNumber) {
    check("openPartFile", target);
    if (openFiles.count(fileNumber)) throw Failure(err::FileAlreadyOpen);
    const auto slash = target.rfind('\\');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash);
    if (!folders.count(key(folder))) throw Failure(err::PathNotFound);
    const std::string part =
        folder + "\\." + baseName(target) + ".part-" + std::to_string(100000 + ++disk_->partsMade);
    files[key(part)] = "";
    fileNames[key(part)] = part;
    openFiles[fileNumber] = key(part);
    disk_->heldParts[key(part)] = this;
    return part;
}

// Only this target's parts; the prefix is lower-cased because removeUnheldParts compares it with
// lower-cased keys.
void FakeServices::removeStaleParts(const std::string& target) {
    removeUnheldParts(folderOf(key(target)), "." + text::lower(baseName(target)) + ".part-");
}

// Every unheld part in the folder: any name with a leading dot that isPartFileName accepts.
void FakeServices::removeStalePartsIn(const std::string& folder) {
    check("removeStalePartsIn", folder);
    removeUnheldParts(key(folder), ".");
}

// Works on keys, so folder and prefix must be lower-case; a file goes only when no copy holds it,
// it sits directly in folder, starts with prefix and passes isPartFileName.
void FakeServices::removeUnheldParts(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> doomed;
    for (auto& [path, data] : files) {
        const std::string name = baseName(path);
        if (!disk_->heldParts.count(path) && folderOf(path) == folder && name.rfind(prefix, 0) == 0 &&
            isPartFileName(name))
            doomed.push_back(path);
    }
    for (auto& d : doomed) {
        files.erase(d);
        fileNames.erase(d);
    }
}

// Refuses while any file number still has the source open, so a part must be closed first; the
// move then releases the part's holder, and the target, existing or not, takes the data and the
// target's spelling.
void FakeServices::commitFile(const std::string& source, const std::string& target) {
    check("commitFile", source);
    for (auto& [number, open] : openFiles)
        if (open == key(source)) throw Failure(err::FileAlreadyOpen);
    auto it = files.find(key(source));
    if (it == files.end()) throw Failure(err::FileNotFound);
    std::string data = it->second;
    files.erase(it);
    fileNames.erase(key(source));
    disk_->heldParts.erase(key(source));
    files[key(target)] = data;
    fileNames[key(target)] = target;
}

// Nothing runs; the call is recorded only after the hook, so a failing hook leaves started
// unchanged.
void FakeServices::startProgram(const std::string& program, const std::vector<std::string>& args,
                                int windowStyle, const std::string& workingFolder) {
    check("startProgram", program);
    started.push_back({program, args, windowStyle, workingFolder});
}

// Only paths a test listed, compared by key, so case and trailing backslashes do not matter.
bool FakeServices::othersMayChange(const std::string& path) {
    return changeableByOthers.count(key(path)) > 0;
}

std::string FakeServices::displayPath(const std::string& path) {
    std::string shown = path;
    if (slashDisplay) std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

// A form is marked loaded and listed before Form_Load runs, so its load step can find or unload
// it; a modal show then hands it to onModal and throws std::logic_error if it is still visible and
// loaded, so a test fails instead of waiting on a modal nobody closes.
void FakeWindowSystem::show(const std::shared_ptr<Form>& form, bool modal) {
    if (!form->loaded) {
        form->loaded = true;
        loadedForms.push_back(form);
        events.push_back("load:" + form->name);
        form->Form_Load();
        if (!form->loaded) return;  // unloaded by its own load step
    }
    form->visible = true;
    events.push_back((modal ? "modal:" : "show:") + form->name);
    if (!modal) return;
    if (onModal) onModal(*form);
    if (form->visible && form->loaded)
        throw std::logic_error("modal " + form->name + " left open: the test's user never closed it");
}

// The form stays loaded; only its visibility changes.
void FakeWindowSystem::hide(Form& form) {
    form.visible = false;
    events.push_back("hide:" + form.name);
}

// A second unload does nothing; Form_Unload runs while the form still counts as loaded, and the
// form then moves to unloaded_ so references to it stay valid.
void FakeWindowSystem::unload(Form& form) {
    if (!form.loaded) return;
    form.Form_Unload();
    form.loaded = false;
    form.visible = false;
    events.push_back("unload:" + form.name);
    auto it = std::find_if(loadedForms.begin(), loadedForms.end(),
                           [&](auto& f) { return f.get() == &form; });
    if (it != loadedForms.end()) {
        unloaded_.push_back(*it);
        loadedForms.erase(it);
    }
}

// The count rises before onYield, so the first call passes 1.
void FakeWindowSystem::doEvents() {
    ++yields;
    events.push_back("yield");
    if (onYield) onYield(yields);
}

// The hook gets the stored record, which is already in boxes.
void FakeWindowSystem::messageBox(const std::string& prompt, int style, const std::string& title) {
    boxes.push_back({prompt, style, title});
    events.push_back("box:" + title);
    if (onMessageBox) onMessageBox(boxes.back());
}

// Answers are used in order; once they run out, every box returns an empty string.
std::string FakeWindowSystem::inputBox(const std::string& prompt, const std::string& title) {
    inputPrompts.push_back(prompt);
    events.push_back("input:" + title);
    if (inputAnswers.empty()) return {};
    std::string a = inputAnswers.front();
    inputAnswers.pop_front();
    return a;
}

// Iterates over a copy of loadedForms because unload erases from it; ProgramEnded is thrown only
// after every form is unloaded.
void FakeWindowSystem::endProgram() {
    ended = true;
    events.push_back("end");
    for (auto& f : std::vector(loadedForms)) unload(*f);
    throw ProgramEnded{};
}

// Only loaded forms are searched; the first with that name wins.
std::shared_ptr<Form> FakeWindowSystem::find(const std::string& formName) const {
    for (auto& f : loadedForms)
        if (f->name == formName) return f;
    return nullptr;
}

void FakeWindowSystem::click(Control& c) {
    if (c.onClick) c.onClick();
}

// Sets 1 when the value is 0 and 0 otherwise.
void FakeWindowSystem::tick(Control& checkBox) { checkBox.setValue(checkBox.value() ? 0 : 1); }

// Flips the entry and makes it current before the click handler runs, so the handler sees both.
void FakeWindowSystem::tickEntry(Control& checkList, int index) {
    checkList.setSelected(index, !checkList.selected(index));
    checkList.setListIndex(index);
    if (checkList.onClick) checkList.onClick();
}

namespace {
// The whole path becomes one lower-cased string, so case never matters in any part.
std::string storeKey(const std::string& app, const std::string& section, const std::string& k) {
    return text::lower(app + "\\" + section + "\\" + k);
}
}  // namespace

std::optional<std::string> FakeSettingsStore::read(const std::string& app,
                                                   const std::string& section,
                                                   const std::string& k) {
    auto it = values.find(storeKey(app, section, k));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void FakeSettingsStore::write(const std::string& app, const std::string& section,
                              const std::string& k, const std::string& value) {
    // Counts every write, including one that stores an unchanged value.
    ++writes;
    values[storeKey(app, section, k)] = value;
}

// Shortcuts for the app kApp; set does not count as a write.
std::optional<std::string> FakeSettingsStore::get(const std::string& section,
                                                  const std::string& k) const {
    auto it = values.find(storeKey(kApp, section, k));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

void FakeSettingsStore::set(const std::string& section, const std::string& k,
                            const std::string& value) {
    values[storeKey(kApp, section, k)] = value;
}

namespace {
// Reads what the store holds and what the change wrote so far; the writes land together.
class FakeSection : public SettingsSection {
public:
    // Writes wait in pending_, keyed lower-cased; reads check them first, so a change reads back
    // its own writes before commit.
    FakeSection(FakeSettingsStore& store, std::string app, std::string section)
        : store_(store), app_(std::move(app)), section_(std::move(section)) {}
    std::optional<std::string> read(const std::string& k) override {
        auto it = pending_.find(text::lower(k));
        if (it != pending_.end()) return it->second;
        return store_.read(app_, section_, k);
    }
    void write(const std::string& k, const std::string& value) override {
        pending_[text::lower(k)] = value;
    }
    // One store write per pending key, in key order, with the lower-cased key.
    void commit() {
        for (auto& [k, v] : pending_) store_.write(app_, section_, k, v);
    }

private:
    FakeSettingsStore& store_;
    std::string app_, section_;
    std::map<std::string, std::string> pending_;
};
}  // namespace

// If change throws, commit never runs and nothing reaches the store.
void FakeSettingsStore::update(const std::string& app, const std::string& section,
                               const std::function<void(SettingsSection&)>& change) {
    ++updates;
    FakeSection s(*this, app, section);
    change(s);
    s.commit();
}

// The agent is recorded even when sessions fail; session and URL handles share one counter from
// 100, so they never collide, and 0 means failure.
HINTERNET FakeHttpClient::InternetOpenA(const std::string& agent, std::uint32_t, std::uint32_t) {
    agents.push_back(agent);
    if (failSessions) return 0;
    HINTERNET h = next_++;
    sessions_[h] = agent;
    return h;
}

// Each attempt is recorded and onOpenUrl runs before any check; an unknown session, an unlisted
// URL or failOpen gives 0, and the open points into responses, so that entry must outlive the
// handle.
HINTERNET FakeHttpClient::InternetOpenUrlA(HINTERNET session, const std::string& url,
                                           std::uint32_t flags) {
    auto s = sessions_.find(session);
    opens.push_back({session, s == sessions_.end() ? std::string() : s->second, url, flags});
    if (onOpenUrl) onOpenUrl(url);
    if (s == sessions_.end()) return 0;
    auto it = responses.find(url);
    if (it == responses.end() || it->second.failOpen) return 0;
    HINTERNET h = next_++;
    urls_[h] = Open{&it->second};
    return h;
}

// Fails with 0 delivered for an unknown or finished handle, a wait the hook stops, or a read at
// the failReadAfter limit; at the body's end with no limit it returns true with 0 delivered.
bool FakeHttpClient::InternetReadFile(HINTERNET handle, char* buffer, std::uint32_t wanted,
                                      std::uint32_t& delivered) {
    delivered = 0;
    auto it = urls_.find(handle);
    if (it == urls_.end()) {
        reads.push_back(0);
        return false;
    }
    Open& o = it->second;
    const FakeResponse& r = *o.response;
    if (o.finished) {
        reads.push_back(0);
        return false;
    }
    // The wait happens once per open, at the first read at or past waitAt; with waitRounds 3 the
    // hook runs three times unless it returns false first, which ends the open.
    if (r.waitAt && !o.waited && o.pos >= *r.waitAt) {
        o.waited = true;
        for (int i = 0; i < r.waitRounds; ++i) {
            ++waits;
            if (waitHook && !waitHook()) {
                o.finished = true;
                reads.push_back(0);
                return false;
            }
        }
    }
    // With a 10-byte body, failReadAfter 4 and reads of 3, deliveries are 3, then 1, then a
    // failure.
    std::size_t limit = std::min(r.body.size(), r.failReadAfter.value_or(r.body.size()));
    if (r.failReadAfter && o.pos >= limit) {
        reads.push_back(0);
        return false;
    }
    std::size_t n = std::min<std::size_t>(wanted, limit - o.pos);
    // Each entry of pieces caps one successive read; the counter advances on every successful
    // read, and past the last piece reads take what is asked.
    if (o.piece < r.pieces.size()) n = std::min(n, r.pieces[o.piece]);
    std::copy_n(r.body.data() + o.pos, n, buffer);
    o.pos += n;
    ++o.piece;
    delivered = static_cast<std::uint32_t>(n);
    reads.push_back(delivered);
    return true;
}

// -1 when the handle is unknown or the response hides its length.
std::int64_t FakeHttpClient::contentLength(HINTERNET handle) {
    auto it = urls_.find(handle);
    if (it == urls_.end() || !it->second.response->announceLength) return -1;
    return static_cast<std::int64_t>(it->second.response->body.size());
}

// The read position plus ahead, capped at the body size: position 4, ahead 10 and an 8-byte body
// give 8.
std::int64_t FakeHttpClient::bytesArrived(HINTERNET handle) {
    auto it = urls_.find(handle);
    if (it == urls_.end() || !it->second.response->ahead) return -1;
    const FakeResponse& r = *it->second.response;
    return static_cast<std::int64_t>(std::min(r.body.size(), it->second.pos + *r.ahead));
}

// Every close is recorded; the result is true only for a live session or URL handle, and closing a
// session leaves its URL handles open.
bool FakeHttpClient::InternetCloseHandle(HINTERNET handle) {
    closes.push_back(handle);
    return sessions_.erase(handle) + urls_.erase(handle) > 0;
}

namespace {
class FakeShell : public ShellObject {
public:
    explicit FakeShell(FakeShellFactory& f) : f_(f) {}
    // Names match without case; any folder other than the two desktops is empty.
    std::string SpecialFolders(const std::string& name) override {
        if (text::equalsNoCase(name, "AllUsersDesktop")) return f_.allUsersDesktop;
        return text::equalsNoCase(name, "desktop") ? f_.desktop : std::string();
    }
    // onSave runs before recording, so a throwing hook leaves saved unchanged.
    void Save(const Shortcut& s) override {
        if (f_.onSave) f_.onSave(s);
        f_.saved.push_back(s);
    }

private:
    FakeShellFactory& f_;
};
}  // namespace

// Only the exact ProgID is accepted; each success is counted, and the shell refers back to this
// factory, so the factory must outlive it.
std::unique_ptr<ShellObject> FakeShellFactory::CreateObject(const std::string& progId) {
    if (progId != "WScript.Shell") throw Failure(429, "ActiveX component can't create object");
    ++created;
    return std::make_unique<FakeShell>(*this);
}

}  // namespace tolvane::fake
