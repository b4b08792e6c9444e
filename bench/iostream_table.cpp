// The plain way to write the table, for scale: the same dialogue answers
// read with std::cin, the same flight, one std::ofstream row at a time.
//   printf '10 45 0.1\n' | build/iostream_table

#include <fstream>
#include <iomanip>
#include <iostream>

#include "flight/func.h"

int main() {
  double speed, angle, step;
  std::cout << " enter V0 = ";
  std::cin >> speed;
  std::cout << " enter an angle , 0 < angle <= 90, angle = ";
  std::cin >> angle;
  std::cout << "\n enter step of time ";
  std::cin >> step;
  std::cout << '\n';
  std::ofstream out("Myfile.txt");
  func(speed, angle, step).Trace([&](double x, double y, double x1, double y1) {
    for (double value : {x, y, x1, y1}) out << ' ' << std::setw(9) << value;
    out << " \n";
    return true;
  });
  return out.flush() ? 0 : 1;
}
