# Every name that a layer or program library defines for the linker must be
# defined by that library alone: two libraries that define one name cannot be
# linked into one program, and where only one of them is linked the name
# still means two things. Names that belong to one file belong in an
# anonymous namespace, a program's names in the program's own namespace.
# Run by CTest with NM and LIBRARIES (the library files) set.
set(owners "")
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND "${NM}" --defined-only --extern-only "${library}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}")
  endif()
  get_filename_component(library_name "${library}" NAME)
  # Strong definitions only (code, data, read-only data, zero-filled data):
  # inline functions and template instances are weak and may repeat.
  string(REGEX MATCHALL "[0-9a-f]+ [TDRB] [^\n]+" definitions "${listing}")
  set(names "")
  foreach(definition IN LISTS definitions)
    string(REGEX REPLACE "^[0-9a-f]+ [TDRB] " "" name "${definition}")
    list(APPEND names "${name}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  foreach(name IN LISTS names)
    string(MAKE_C_IDENTIFIER "owner_${name}" key)
    if(DEFINED ${key})
      list(APPEND clashes "${name}: ${${key}} and ${library_name}")
    else()
      set(${key} "${library_name}")
    endif()
  endforeach()
endforeach()
if(clashes)
  list(JOIN clashes "\n" text)
  message(FATAL_ERROR "names defined by more than one library:\n${text}")
endif()
