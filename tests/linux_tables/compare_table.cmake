# One stored table against the one the program writes here, byte for byte
# (where they differ, the sizes and the first line that differs, as far as
# a line of text can show it: a NUL byte ends it):
#   cmake -DPROGRAM=<trajectory> -DEMULATOR="<runner and its arguments>"
#         -DANSWERS="10 45 0.1" -DEXPECTED=<stored table> -DSCRATCH=<dir>
#         -P compare_table.cmake
# For a cross build, whose programs run under an emulator (qemu-user) that
# the tests of the harness cannot start them through. The table is written
# in SCRATCH, which is emptied first and removed when the tables agree.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
file(WRITE "${SCRATCH}/answers" "${ANSWERS}\n")
separate_arguments(runner UNIX_COMMAND "${EMULATOR}")
execute_process(COMMAND ${runner} "${PROGRAM}"
                INPUT_FILE "${SCRATCH}/answers"
                OUTPUT_VARIABLE prompts ERROR_VARIABLE errors
                RESULT_VARIABLE status WORKING_DIRECTORY "${SCRATCH}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ANSWERS}: status ${status}: ${errors}")
endif()
set(table "${SCRATCH}/Myfile.txt")
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${table}"
                "${EXPECTED}" RESULT_VARIABLE differ)
if(differ)
  # The first line that differs, and the sizes.
  file(SIZE "${table}" got_size)
  file(SIZE "${EXPECTED}" want_size)
  file(STRINGS "${table}" got)
  file(STRINGS "${EXPECTED}" want)
  list(LENGTH got got_lines)
  set(line 0)
  set(got_line "")
  set(want_line "")
  foreach(wanted IN LISTS want)
    set(got_line "(none)")
    if(line LESS got_lines)
      list(GET got ${line} got_line)
    endif()
    if(NOT got_line STREQUAL wanted)
      set(want_line "${wanted}")
      break()
    endif()
    math(EXPR line "${line} + 1")
  endforeach()
  math(EXPR shown "${line} + 1")
  message(FATAL_ERROR "${ANSWERS}: the table differs from ${EXPECTED}: "
          "${got_size} bytes, not ${want_size}; line ${shown} is\n"
          "  [${got_line}]\nnot\n  [${want_line}]")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
