#pragma once

#include <QFont>

// The panes lay text out in cells: their font must be of fixed pitch. The system's fixed font
// names a family (Courier New on Windows) that a system may lack, and what it puts in its place
// need not be of fixed pitch (under Wine a proportional serif). Then another family the system
// has takes its place: a known fixed-pitch one, else any whose letters all advance alike.
namespace PaneFont {

// wanted where the face drawn for it is of fixed pitch, else a fixed-pitch family of its size;
// wanted itself where the system has none.
QFont fixedPitch(const QFont &wanted);

// Whether the face drawn for font advances every letter alike (the database's word alone is
// not enough: it speaks of the family asked for, not of the face put in its place).
bool isFixedPitch(const QFont &font);

} // namespace PaneFont
