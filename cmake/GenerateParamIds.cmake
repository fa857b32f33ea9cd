# Writes the parameter-id enum from the parameter catalogue: every VDX name of the catalogue's rows
# and of its API name table, with its id, once. Run as: cmake -DCATALOG=... -DOUTPUT=... -P <this>
file(READ ${CATALOG} text)
string(REGEX MATCHALL "\\{[0-9]+, \"VDX[A-Z0-9_]+\"" pairs "${text}")
set(seen "")
set(body "")
foreach(pair IN LISTS pairs)
  string(REGEX REPLACE "\\{([0-9]+), \"(VDX[A-Z0-9_]+)\"" "\\1;\\2" fields "${pair}")
  list(GET fields 0 id)
  list(GET fields 1 name)
  list(FIND seen ${name} at)
  if(at EQUAL -1)
    list(APPEND seen ${name})
    string(APPEND body "  ${name} = ${id},\n")
  endif()
endforeach()
list(LENGTH seen count)
if(count LESS 300)
  message(FATAL_ERROR "${CATALOG}: only ${count} parameter names found")
endif()
set(content "// The parameter ids by their API names, written at build time from the parameter catalogue
// (param_catalog.cpp): change the catalogue, not this file. The names of an id come from the
// catalogue's rows and its API name table; VdxApiName(id) gives an id's API name.
#pragma once
#include <cstdint>

enum VdxParamId : int32_t {
${body}};
")
# Written only when it changes, so that nothing is rebuilt for an unchanged catalogue.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
