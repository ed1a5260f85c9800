# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes what the tool prints for ARGS (its manual page, its bash
# completion) to OUTPUT. The file is replaced only once the tool has printed
# all of it, so that a failed run leaves no partial file behind. Run with
# cmake -P and
#   -DTOOL=path -DARGS="--man-page" -DOUTPUT=file
separate_arguments(args UNIX_COMMAND "${ARGS}")
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${TOOL} ${args}
  OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "gonioctl ${ARGS} failed (${status}): ${errors}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
