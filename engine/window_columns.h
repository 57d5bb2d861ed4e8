#pragma once

// The column tables of the tick and K-line windows: one row per column that a
// record member fills, so a column's name and the member it reads stand on
// one line. The window writes a row's cells in table order.

#include <cstddef>
#include <iterator>
#include <utility>

namespace DaRar2 {

template <class Record>
struct WindowColumn {
  const char* name;
  double (*read)(const Record&);
  // How the K-line window tells that the last bar's value changed; null for a
  // column it never compares.
  bool (*changed)(double before, double after) = nullptr;
};

// The member `kMember` as a float64 cell.
template <auto kMember, class Record>
double Cell(const Record& record) {
  return static_cast<double>(record.*kMember);
}

template <const auto& kTable, class Record, std::size_t... I>
void WriteCells(double* cells, const Record& record, std::index_sequence<I...>) {
  ((cells[I] = kTable[I].read(record)), ...);
}

// Writes the cells of every column of `kTable` from `record`, from `cells` on.
// Unrolled over the table, so each cell is a direct read of its member.
template <const auto& kTable, class Record>
void WriteCells(double* cells, const Record& record) {
  WriteCells<kTable>(cells, record, std::make_index_sequence<std::size(kTable)>());
}

}  // namespace DaRar2
