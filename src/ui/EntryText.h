#pragma once

#include <string>

// The text of a list entry: label, a run of spaces that keeps the file name out of sight,
// file name.
namespace tolvane::entry {

inline constexpr char kSolverLabel[] = "Tolvane Sudoku Resolver";
inline constexpr char kSolverFile[] = "TolvaneSudokuResolver.exe";
inline constexpr char kManual1[] = "Handbuch_Tolvane-Rechner.pdf";
inline constexpr char kManual2[] = "Handbuch_Tolvane_Berechnungsmodul.pdf";

std::string make(const std::string& label, std::size_t spaces, const std::string& fileName);

// The file name of an entry: what follows the last run of four or more spaces, trimmed of spaces;
// the whole text trimmed when there is no such run.
std::string fileName(const std::string& entryText);

// What a list shows of an entry: the label, the text before that last run, without the spaces
// at its end; the whole text when there is no such run. A label's own runs of spaces stay.
std::string label(const std::string& entryText);

}  // namespace tolvane::entry
