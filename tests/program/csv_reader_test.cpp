// The CSV table read back by Python's csv module and, where it is there, by
// numpy.genfromtxt with names=True, as a user would read it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "harness/program_run.h"

namespace {

// Reads the CSV named first with csv.DictReader and writes, for each row,
// its t in the shortest text that reads back to it (repr) and its four
// positions as "%g", to the file named second; then, where numpy can be
// imported, reads it again with genfromtxt(names=True) and checks that it
// finds the same columns, by name, with the same values.
constexpr const char* kReader = R"(
import csv, math, sys
with open(sys.argv[1], newline="") as table:
    rows = list(csv.DictReader(table))
with open(sys.argv[2], "w") as out:
    for row in rows:
        print(repr(float(row["t"])),
              *("%g" % float(row[name]) for name in ("x", "y", "x1", "y1")),
              file=out)
try:
    import numpy
except ImportError:
    sys.exit(0)
read = numpy.atleast_1d(numpy.genfromtxt(sys.argv[1], delimiter=",",
                                         names=True))
names = ("t", "x", "y", "vx", "vy", "x1", "y1", "vx1", "vy1")
assert read.dtype.names == names, read.dtype.names
assert len(read) == len(rows), (len(read), len(rows))
for name in names:
    for got, row in zip(read[name], rows):
        wanted = float(row[name])
        assert got == wanted or (math.isnan(got) and math.isnan(wanted)), \
            (name, got, wanted)
print("numpy", file=sys.stderr)
)";

TEST(CsvReader, ReadsTheTableWithItsExactTime) {
  if (std::string(PYTHON3).empty()) GTEST_SKIP() << "python3 was not found";
  struct Case {
    const char* answers;
    double step;
  } cases[] = {{"10 45 0.001", 0.001}, {"50 60 0.5", 0.5}, {"0 45 0.1", 0.1}};
  for (const Case& c : cases) {
    ScratchDirectory dir;
    // Exponents of two digits, as Python's "%g" writes them.
    const RunOptions options{.environment = {"PRINTF_EXPONENT_DIGITS=2"},
                             .arguments = {"--csv", "-o", "flight.csv"}};
    ASSERT_EQ(RunProgram(c.answers + std::string("\n"), dir, options).status,
              0);
    ASSERT_EQ(RunProgram(c.answers + std::string("\n"), dir,
                         {.environment = {"PRINTF_EXPONENT_DIGITS=2"}})
                  .status,
              0);
    WriteFile(dir / "reader.py", kReader);
    const std::string command = "cd '" + dir.path().string() +
                                "' && '" PYTHON3
                                "' reader.py flight.csv read.txt 2>said";
    ASSERT_EQ(std::system(command.c_str()), 0)
        << c.answers << ": " << ReadFile(dir / "said");
    const std::string said = ReadFile(dir / "said");
    EXPECT_TRUE(said.empty() || said == "numpy\n") << said;
    if (said.empty()) std::cout << "(numpy not found: csv module alone)\n";
    std::istringstream read(ReadFile(dir / "read.txt"));
    std::istringstream table(ReadFile(dir / "Myfile.txt"));
    std::string t, x, y, x1, y1, tx, ty, tx1, ty1;
    std::size_t i = 0;
    for (; read >> t >> x >> y >> x1 >> y1; ++i) {
      ASSERT_TRUE(table >> tx >> ty >> tx1 >> ty1) << c.answers << " row " << i;
      // As C reads it: LLVM's libc++ 14 has no std::from_chars for a double.
      const double time = std::strtod(t.c_str(), nullptr);
      EXPECT_EQ(time, static_cast<double>(i) * c.step) << c.answers << " " << t;
      EXPECT_EQ(x + " " + y + " " + x1 + " " + y1,
                tx + " " + ty + " " + tx1 + " " + ty1)
          << c.answers << " row " << i;
    }
    EXPECT_FALSE(table >> tx) << c.answers << ": the table has more rows";
    EXPECT_GT(i, 0u);
  }
}

}  // namespace
