#pragma once

// Whether the bytes gnuplot wrote are a PNG picture of the size asked for:
// more than a blank file's few bytes, PNG's signature, and the width and
// height of its header chunk.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

inline std::uint32_t BigEndianWord(const std::string& bytes, std::size_t at) {
  std::uint32_t word = 0;
  for (std::size_t i = at; i < at + 4; ++i)
    word = word << 8 | static_cast<unsigned char>(bytes[i]);
  return word;
}

inline ::testing::AssertionResult IsPngPicture(const std::string& png,
                                               std::uint32_t width,
                                               std::uint32_t height) {
  if (png.size() <= 1000)
    return ::testing::AssertionFailure()
           << "only " << png.size() << " bytes, not a picture";
  if (png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR")
    return ::testing::AssertionFailure() << "not a PNG file";
  if (BigEndianWord(png, 16) != width || BigEndianWord(png, 20) != height)
    return ::testing::AssertionFailure()
           << BigEndianWord(png, 16) << " by " << BigEndianWord(png, 20)
           << " pixels, not " << width << " by " << height;
  return ::testing::AssertionSuccess();
}
