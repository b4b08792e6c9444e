#pragma once

// The two buffers a block of rows passes through in the pool of threads
// (table_pool.cpp): its rows as numbers, then their text. Private to
// table/.

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <array>
#include <cstddef>

#include "table/table_pool.h"
#include "text/number_text.h"

// Rows as numbers, (x, y, x1, y1) each, from stepping to formatting, and
// where the stepping keeps them (for an observer, or a CSV) each row whole
// beside them: both change hands together when a block's formatting is
// taken over.
//
// The thread that steps them streams them past its cache: it seldom reads
// them again, and the thread that formats them is usually another, on
// another processor, so storing them through the stepper's cache would
// first take every line back from the formatter's.
struct RowBlock {
  static constexpr int kRows = kRowsPerBlock;
  alignas(64) std::array<double, 4 * kRows> values;
  SteppedRow* whole = nullptr;  // kRows rows, or null where none are kept
  int rows = 0;

  void Clear() { rows = 0; }
  void Add(double x, double y, double x1, double y1) {
    double* row = &values[4 * static_cast<std::size_t>(rows++)];
#if defined(__SSE2__)
    _mm_stream_pd(row, _mm_set_pd(y, x));
    _mm_stream_pd(row + 2, _mm_set_pd(y1, x1));
#else
    row[0] = x, row[1] = y, row[2] = x1, row[3] = y1;
#endif
  }
  // Streamed stores are not ordered with other stores: this makes them
  // visible before the block is handed over.
  static void Publish() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
  }
};

// The text of one row block, from formatting to writing, at `text`, which
// has room for it (RowRoom bytes a row). A CSV is formatted from the block's
// whole rows.
struct TextBlock {
  char* text = nullptr;
  std::size_t used = 0;
  int rows = 0;

  void Format(const RowBlock& block, const RowText& how) {
    char* out = text;
    if (how.format == TableFormat::kColumns) {
      for (int i = 0; i < block.rows; ++i) {
        const double* row = &block.values[4 * static_cast<std::size_t>(i)];
        out =
            WriteRow(out, row[0], row[1], row[2], row[3], how.exponent_digits);
      }
    } else {
      for (int i = 0; i < block.rows; ++i)
        out = WriteSteppedCsvRow(out, block.whole[i]);
    }
    used = static_cast<std::size_t>(out - text);
    rows = block.rows;
  }
};
