# cmake -DINPUT=file -DOUTPUT=file -P crlf_text.cmake: a copy of a text file
# with Windows's line ends, "\r\n" for every line end, whether the source
# has "\n" or "\r\n"; every other byte as it is.
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
