// The comparison of big texts: what it says when two tables differ, and that
// what it says stays short however long they are.

#include "harness/big_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rows count from 1, so a row's number is also its line number in the messages expected below.
std::string Numbered(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "row " + std::to_string(i) + "\n";
  return text;
}

TEST(BigText, SaysSizesAndTheFirstDifferingLine) {
  const std::string table = Numbered(1000000);
  EXPECT_TRUE(SameText(table, table));

  std::string changed = table;
  // Ten characters replace ten, letters O for the zeros, so the length and the newline stay. Rows
  // 1 to 499999 fill 5388884 bytes and "row 5" still matches, hence byte 5388889, counted from 0.
  changed.replace(changed.find("row 500000\n"), 10, "row 5OOOOO");
  // Cut just before row 999999, this leaves 999998 lines.
  std::string shorter = table.substr(0, table.find("row 999999\n"));
  struct Case {
    const char* what;
    // A reference, so the texts must outlive the cases.
    const std::string& got;
    std::vector<std::string> said;
  } cases[] = {
      {"one line changed",
       changed,
       {"first difference at byte 5388889, line 500000",
        "    499998: \"row 499998\"", "  > 500000: \"row 5OOOOO\"",
        "  > 500000: \"row 500000\"", "    500002: \"row 500002\""}},
      {"the last lines missing",
       shorter,
       {"lines against", "in 999998 lines", "in 1000000 lines",
        "  > 999999: (end of text)", "  > 999999: \"row 999999\""}},
  };
  for (const Case& c : cases) {
    const ::testing::AssertionResult result = SameText(c.got, table);
    ASSERT_FALSE(result) << c.what;
    const std::string message = result.message();
    for (const std::string& part : c.said)
      EXPECT_NE(message.find(part), std::string::npos)
          << c.what << ": " << part << " not in\n"
          << message;
    // The table is about 10.9 million bytes, so quoting either text whole would break this bound.
    EXPECT_LT(message.size(), 1000u) << c.what;
  }
}

}  // namespace
