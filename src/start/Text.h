#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text is UTF-8 throughout. Operations that count characters count code points.
namespace tolvane::text {

inline constexpr std::string_view CrLf = "\r\n";

std::size_t length(std::string_view s);                     // code points
std::string left(std::string_view s, std::size_t n);        // first n code points
std::string right(std::string_view s, std::size_t n);       // last n code points
std::string mid(std::string_view s, std::size_t start1, std::size_t n = std::string::npos);  // 1-based
std::string dropLeft(std::string_view s, std::size_t n);    // without the first n code points
std::string dropRight(std::string_view s, std::size_t n);   // without the last n code points
std::size_t instr(std::string_view s, std::string_view what);  // 1-based code point position, 0 if absent
std::string spaces(std::size_t n);
std::string trimSpaces(std::string_view s);                 // spaces only, both ends

// Case mapping of ASCII and the Latin-1 letters (the characters Windows-1252 can hold).
std::string upper(std::string_view s);
std::string lower(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);

// Windows-1252 <-> UTF-8. Bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D map to U+0081 etc., so every
// byte survives a round trip. Characters Windows-1252 cannot hold encode as '?'.
std::string fromCp1252(std::string_view bytes);
std::string toCp1252(std::string_view utf8);

// Percent-encoding of bytes (a text in the code page it is sent in) for a URL query value or
// path segment: only unreserved characters (A-Z a-z 0-9 - . _ ~) stay as they are.
std::string percentEncode(std::string_view bytes);
// A value in a query, encoded as little as it can be: only what would end or change the value
// (space % & + # = ;), control and 8-bit bytes; an ordinary address stays as typed.
std::string queryEncode(std::string_view bytes);

// A text the user reads, as it stands in each language.
struct Phrase {
    std::string_view en;
    std::string_view de;
    constexpr std::string_view in(bool english) const { return english ? en : de; }
};

// The texts of the download-and-install run.
namespace run {
inline constexpr Phrase NoItems = {
    "You did not select any items to download! Click the items you wish to download to the "
    "right list!",
    "Sie haben keine Dateien ausgewählt. Klicken Sie die zu herunterladenden Dateien in die "
    "rechte Liste!"};
// The program runs with the rights it was started with and never asks for more: a run for
// the user alone writes in the user's own folders, one started "as administrator" installs
// for all users. When a folder refuses this run, the user is told which way is left.
inline constexpr Phrase NoRights = {
    "Your account may not write there. To install for all users of this computer, start the "
    "download manager with administrator rights (on Windows: right click, \"Run as "
    "administrator\"), or download the files manually into a folder you may write.",
    "Ihr Benutzerkonto darf dort nicht schreiben. Um für alle Benutzer dieses Computers zu "
    "installieren, starten Sie den Download-Manager mit Administratorrechten (unter Windows: "
    "Rechtsklick, \"Als Administrator ausführen\"), oder laden Sie die Dateien manuell in einen "
    "Ordner herunter, in den Sie schreiben dürfen."};
inline constexpr Phrase NoRightsEvenForAll = {
    "Not even administrator rights allow writing there. Check the folder's permissions, or "
    "download the files manually.",
    "Auch mit Administratorrechten darf dort nicht geschrieben werden. Prüfen Sie die "
    "Berechtigungen des Ordners, oder laden Sie die Dateien manuell herunter."};
inline constexpr Phrase NothingDownloaded = {"Nothing was downloaded.",
                                             "Es wurde nichts heruntergeladen."};
// An installation this run may not write into, as one made for all users by an
// administrator: the folder follows.
inline constexpr Phrase NotWritableTitle = {"Installation folder cannot be changed",
                                            "Installationsordner kann nicht geändert werden"};
inline constexpr Phrase NotWritable = {
    "The Tolvane software is installed in a folder that your account may not change:",
    "Die Tolvane Software ist in einem Ordner installiert, den Ihr Benutzerkonto nicht ändern "
    "darf:"};
inline constexpr Phrase UpdateForAll = {
    "It was installed for all users of this computer. To update it for all users, start the "
    "download manager with administrator rights (on Windows: right click, \"Run as "
    "administrator\").",
    "Sie wurde für alle Benutzer dieses Computers installiert. Um sie für alle Benutzer zu "
    "aktualisieren, starten Sie den Download-Manager mit Administratorrechten (unter Windows: "
    "Rechtsklick, \"Als Administrator ausführen\")."};
inline constexpr Phrase OrMoveIt = {
    "To have an installation of your own instead, start the download manager again and accept "
    "the move into your own program folder when it asks.",
    "Für eine eigene Installation starten Sie den Download-Manager erneut und stimmen Sie dem "
    "Verschieben in Ihren eigenen Programmordner zu, wenn er danach fragt."};
// A run for all users does not start a program that accounts without those rights could
// have changed: the folder follows.
inline constexpr Phrase ModuleNotStarted = {
    "The calculation module's set-up was not started: the download manager runs with "
    "administrator rights, and accounts without them may change the files in this folder: ",
    "Die Einrichtung des Berechnungsmoduls wurde nicht gestartet: Der Download-Manager läuft mit "
    "Administratorrechten, und Benutzerkonten ohne diese Rechte dürfen die Dateien in diesem "
    "Ordner ändern: "};
inline constexpr Phrase NoItemsTitle = {"No items stated", "Keine Dateien angegeben!"};
inline constexpr Phrase Completed = {
    "The download and installation has been completed successfully!",
    "Der Download und die Installation wurden abgeschlossen!"};
inline constexpr Phrase CompletedMissing = {
    "The download and installation has been completed, but these files could not be "
    "downloaded and were not installed:",
    "Der Download und die Installation wurden abgeschlossen, aber diese Dateien konnten nicht "
    "heruntergeladen werden und wurden nicht installiert:"};
inline constexpr Phrase MakeShortcut = {
    "Please make a shortcut on your desktop by dragging the program to the desktop, pressing "
    "Shift+Ctrl together while dragging! Alternatively you can copy and paste as link.",
    "Bitte erstellen Sie eine Verknüpfung auf Ihrem Desktop, welche Sie durch Ziehen und Ablegen "
    "des Programms erstellen können, wenn Sie beim Ziehen die Tastenkombination Shift+Ctrl "
    "drücken. Alternativ können Sie das Programm kopieren und auf dem Desktop als Verknüpfung "
    "einfügen."};
inline constexpr Phrase OpenFolder = {
    "The download manager will now open an explorer window so you can see the files.",
    "Der Download-Manager wird anschliessend den Ordner öffnen, wo der Tolvane-Rechner "
    "gespeichert ist."};
inline constexpr Phrase FolderNotOpened = {"The folder could not be opened: ",
                                           "Der Ordner konnte nicht geöffnet werden: "};
inline constexpr std::string_view Title = "Tolvane Download-Manager";
inline constexpr std::string_view ManualOnDesktop = "Das Handbuch wurde auf Ihren Desktop gelegt";
inline constexpr std::string_view ManualTitle = "Handbuch";
}  // namespace run

// What the vendor's signed release list refuses, with the names and figures of the case.
namespace vendor {
// A download or a checked text whose announced length, or whose bytes, run past the entry.
std::string lengthDiffers(bool english, std::int64_t announced, std::int64_t listed);
std::string pastEntry(bool english, std::int64_t listed);
// The release list or its signature beyond what either can be.
std::string listTooLarge(bool english, std::string_view name, std::int64_t limit);
std::string signatureTooLarge(bool english, std::string_view name, std::int64_t limit);
// A text of the start that did not arrive whole within its time.
std::string tooSlow(bool english, std::string_view name, std::int64_t seconds);
// The stored serial cannot be read; `where` names the setting as the store keeps it.
std::string serialDamaged(bool english, std::string_view where);
// Times as release::formatTime writes them.
std::string expired(bool english, std::string_view name, std::string_view expiredAt,
                    std::string_view now);
std::string clockBehind(bool english, std::string_view name, std::string_view signedAt,
                        std::string_view now);
}  // namespace vendor

// What a screen reader says of the selection window's controls whose captions say little: the
// lists have none, the arrow buttons show ">" and "<".
namespace selection {
inline constexpr Phrase AvailableList = {"Available files", "Verfügbare Dateien"};
inline constexpr Phrase DownloadList = {"Files to download", "Herunterzuladende Dateien"};
inline constexpr Phrase MoveRight = {"Move to the download list",
                                     "In die Download-Liste verschieben"};
inline constexpr Phrase MoveLeft = {"Move back to the available files",
                                    "Zurück zu den verfügbaren Dateien"};
}  // namespace selection

// The buttons of the input box: English when the run's language is "EN", German otherwise.
struct BoxButtons {
    std::string_view ok, cancel;
};
BoxButtons boxButtons(std::string_view strLanguage);

}  // namespace tolvane::text
