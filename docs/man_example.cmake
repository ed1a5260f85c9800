# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes the first example of a manual page (the text between its first .EX
# and .EE) as a C source, with the roff escapes undone.
# Run with cmake -P and -DPAGE=page -DOUTPUT=file.c
file(READ ${PAGE} page)
string(FIND "${page}" "\n.EX\n" start)
string(FIND "${page}" "\n.EE\n" end)
if(start EQUAL -1 OR end LESS start)
  message(FATAL_ERROR "${PAGE}: no example between .EX and .EE")
endif()
math(EXPR start "${start} + 5")
math(EXPR length "${end} - ${start} + 1")
string(SUBSTRING "${page}" ${start} ${length} code)
string(REPLACE "\\(aq" "'" code "${code}")
string(REPLACE "\\-" "-" code "${code}")
string(REPLACE "\\e" "\\" code "${code}")
file(WRITE ${OUTPUT} "${code}")
