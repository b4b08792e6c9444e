#pragma once

// Where and how func::SaveFile writes the table.

#include "table/table_writer.h"

struct TableDestination {
  const char* filename = "Myfile.txt";  // replaced as a whole; null for
                                        // standard output, written in place
  TableFormat format = TableFormat::kColumns;
};
