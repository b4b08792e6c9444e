#include "func.h"

#include <limits>
#include <memory>
#include <numbers>

#include "file_replacement.h"
#include "number_text.h"

Direction direction_of(double radians) {
  constexpr double kQuarterTurn = std::numbers::pi / 2;
  if (radians <= kQuarterTurn / 2)
    return {std::cos(radians), std::sin(radians)};
  const double complement = kQuarterTurn - radians;
  return {std::sin(complement), std::cos(complement)};
}

// Truncates toward zero; a count that is not a number or does not fit an int
// becomes the most negative int, which means no rows.
static int row_count(double amount) {
  constexpr double kLimit = 2147483648.0;  // 2^31
  if (!(amount > -kLimit - 1 && amount < kLimit))
    return std::numeric_limits<int>::min();
  return static_cast<int>(amount);
}

func::func(double _speed0, double _angle0, double _step)
    : speed0(_speed0), angle0(_angle0), step(_step), g(9.8), n(0.3), m(1) {
  angle0 = angle0 * std::numbers::pi / 180;
  time = direction_of(angle0).sin * (2 * speed0) / g;
  amount = time / step + 1;
  amountint = row_count(amount);
}

namespace {

// Collects rows in a large buffer and hands it to the file whole, so the
// table costs one write per megabyte. After a failed write it refuses more.
class RowWriter {
 public:
  RowWriter(FileReplacement& file, int exponent_digits)
      : file_(file), exponent_digits_(exponent_digits) {}

  bool Add(double x, double y, double x1, double y1) {
    if (kCapacity - used_ < kMaxRow && !Flush()) return false;
    char* out = buffer_.get() + used_;
    for (double value : {x, y, x1, y1})
      out = write_field(out, value, exponent_digits_);
    *out++ = ' ';
    *out++ = '\n';
    used_ = static_cast<std::size_t>(out - buffer_.get());
    return true;
  }

  bool Flush() {
    if (!error_) error_ = file_.Write({buffer_.get(), used_});
    used_ = 0;
    return !error_;
  }

  std::error_code error() const { return error_; }

 private:
  static constexpr std::size_t kCapacity = std::size_t{1} << 20;
  static constexpr std::size_t kMaxRow = 4 * (1 + kMaxNumberText) + 2;

  FileReplacement& file_;
  const int exponent_digits_;
  std::unique_ptr<char[]> buffer_{new char[kCapacity]};
  std::size_t used_ = 0;
  std::error_code error_;
};

}  // namespace

std::error_code func::SaveFile(const char* filename) {
  FileReplacement file;
  if (auto error = file.Open(filename)) return error;
  RowWriter rows(file, exponent_digits_from_environment());
  Trace([&rows](double x, double y, double x1, double y1) {
    return rows.Add(x, y, x1, y1);
  });
  if (!rows.Flush()) return rows.error();
  return file.Commit();
}
