# Writes the parameter-id enum from the parameter catalogue: every VDX name of the catalogue's rows
# and of its API name table, with its id, once. With NAMES_OUTPUT also the table of the API's names
# of the ids (what VdxApiName and VdxApiIdNames of the catalogue answer), for the callers that
# name ids without the parameter model.
# Run as: cmake -DCATALOG=... -DOUTPUT=... [-DNAMES_OUTPUT=...] -P <this>
file(READ ${CATALOG} text)

# Writes `content` to `path` only when it changes, so that nothing is rebuilt for an unchanged
# catalogue.
function(kt_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()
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
kt_write_if_changed(${OUTPUT} "${content}")

if(NOT NAMES_OUTPUT)
  return()
endif()
# The id-name of each id's first catalogue row (rows: {id, "id-name", "member name", ...}).
string(REGEX MATCHALL "\\{[0-9]+, \"[^\"]*\", \"" rows "${text}")
set(ids "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "\\{([0-9]+), \"([^\"]*)\".*" "\\1;\\2" fields "${row}")
  list(GET fields 0 id)
  list(GET fields 1 name)
  if(NOT id EQUAL 0 AND NOT DEFINED row_${id})
    set(row_${id} "${name}")
    list(APPEND ids ${id})
  endif()
endforeach()
# The API name table ({id, "VDX..."}), in its order; the first name of each id.
string(REGEX MATCHALL "\\{[0-9]+, \"VDX[A-Z0-9_]+\"\\}" entries "${text}")
set(table "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\\{([0-9]+), \"(VDX[A-Z0-9_]+)\"\\}" "\\1;\\2" fields "${entry}")
  list(GET fields 0 id)
  list(GET fields 1 name)
  string(APPEND table "    {${id}, \"${name}\"},\n")
  if(NOT DEFINED api_${id})
    set(api_${id} "${name}")
    list(APPEND ids ${id})
  endif()
endforeach()
list(LENGTH entries entryCount)
if(entryCount LESS 100)
  message(FATAL_ERROR "${CATALOG}: only ${entryCount} entries of the API name table found")
endif()
# Each id's API name: its first row's id-name when that is an API name, else its first name in the
# table.
list(REMOVE_DUPLICATES ids)
list(SORT ids COMPARE NATURAL)
set(names "")
foreach(id IN LISTS ids)
  set(name "")
  if(DEFINED row_${id} AND row_${id} MATCHES "^VDX")
    set(name "${row_${id}}")
  elseif(DEFINED api_${id})
    set(name "${api_${id}}")
  endif()
  if(name)
    string(APPEND names "    {${id}, \"${name}\"},\n")
  endif()
endforeach()
set(content "// The API's names of the parameter ids, written at build time from the parameter catalogue
// (param_catalog.cpp): change the catalogue, not this file. For the callers that name ids without
// the parameter model; the same answers as the catalogue's VdxApiName and VdxApiIdNames.
#pragma once
#include <cstddef>
#include <cstdint>

struct VdxParamName {
  int32_t id;
  const char* name;
};

// Each id the API names, with its name (VdxApiName), by ascending id.
constexpr VdxParamName kVdxParamNames[] = {
${names}};

// The catalogue's API name table (VdxApiIdNames), in its order: the further names of ids among them.
constexpr VdxParamName kVdxApiIdNameTable[] = {
${table}};

// The API's name of an id; null when the API names the id not.
inline const char* VdxParamApiName(int32_t id) {
  size_t low = 0, high = sizeof kVdxParamNames / sizeof kVdxParamNames[0];
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (kVdxParamNames[middle].id < id) low = middle + 1;
    else high = middle;
  }
  const size_t count = sizeof kVdxParamNames / sizeof kVdxParamNames[0];
  return low < count && kVdxParamNames[low].id == id ? kVdxParamNames[low].name : nullptr;
}

// The first name of an id in the API name table (the id's first public name where it has two);
// null when the table names the id not.
inline const char* VdxParamFirstTableName(int32_t id) {
  for (const VdxParamName& entry : kVdxApiIdNameTable) {
    if (entry.id == id) return entry.name;
  }
  return nullptr;
}
")
kt_write_if_changed(${NAMES_OUTPUT} "${content}")
