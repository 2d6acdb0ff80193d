# vantery_l10n_generate(<out-var>
#   INPUTS <app_<locale>[.<part>].texts ...>
#   HEADER <include path of the generated header, e.g. vantery/l10n/app_localizations.h>
#   CLASS <class name> NAMESPACE <namespace>
#   [ALL_LOCALES <locale names the class answers to>] [PARENTS <locale=parent ...>]
#   [PSEUDO <locale=rule ...>] [SERBIAN_LATIN <locale=source ...>] [WITH_SCOPE])
# Runs tools/l10n_gen at build time and sets <out-var> to the generated sources.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VANTERY_L10N_GEN ${CMAKE_CURRENT_LIST_DIR}/l10n_gen.py)
set(VANTERY_L10N_SHARDS 8)

function(vantery_l10n_generate out_var)
  cmake_parse_arguments(ARG "WITH_SCOPE" "HEADER;CLASS;NAMESPACE" "INPUTS;ALL_LOCALES;PARENTS;PSEUDO;SERBIAN_LATIN" ${ARGN})
  set(out_root ${PROJECT_BINARY_DIR}/generated)
  get_filename_component(hdr_dir ${ARG_HEADER} DIRECTORY)
  get_filename_component(hdr_base ${ARG_HEADER} NAME_WE)
  set(dir ${out_root}/${hdr_dir})
  set(outputs ${out_root}/${ARG_HEADER} ${dir}/${hdr_base}_tables.cpp)
  math(EXPR last "${VANTERY_L10N_SHARDS} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${dir}/${hdr_base}_keys_${i}.cpp)
  endforeach()
  set(locales)
  foreach(f IN LISTS ARG_INPUTS)
    get_filename_component(name ${f} NAME)
    if(NOT name MATCHES "^app_([A-Za-z]+(_[A-Za-z0-9]+)*)(\\.[A-Za-z0-9_]+)?\\.texts$")
      message(FATAL_ERROR "${f}: a table file is named app_<locale>.texts or app_<locale>.<part>.texts")
    endif()
    list(APPEND locales ${CMAKE_MATCH_1})
  endforeach()
  # A pseudo-locale's table is made from the reference by a rule, not read from a file.
  foreach(p IN LISTS ARG_PSEUDO)
    string(REGEX REPLACE "=.*" "" loc ${p})
    list(APPEND locales ${loc})
  endforeach()
  # A Serbian Latin table is made from its Cyrillic source table, not read from a file.
  foreach(p IN LISTS ARG_SERBIAN_LATIN)
    string(REGEX REPLACE "=.*" "" loc ${p})
    list(APPEND locales ${loc})
  endforeach()
  list(REMOVE_DUPLICATES locales)
  foreach(loc IN LISTS locales)
    string(REGEX REPLACE "[^A-Za-z0-9]" "_" ident ${loc})
    list(APPEND outputs ${dir}/${hdr_base}_data_${ident}.cpp)
  endforeach()
  set(extra)
  if(ARG_ALL_LOCALES)
    list(APPEND extra --all-locales ${ARG_ALL_LOCALES})
  endif()
  foreach(p IN LISTS ARG_PARENTS)
    list(APPEND extra --parent ${p})
  endforeach()
  foreach(p IN LISTS ARG_PSEUDO)
    list(APPEND extra --pseudo ${p})
  endforeach()
  foreach(p IN LISTS ARG_SERBIAN_LATIN)
    list(APPEND extra --serbian-latin ${p})
  endforeach()
  if(ARG_WITH_SCOPE)
    list(APPEND extra --with-scope)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${VANTERY_L10N_GEN}
      --out-dir ${out_root} --header ${ARG_HEADER} --class-name ${ARG_CLASS} --namespace ${ARG_NAMESPACE}
      --product=Vantery "--support-email=${VANTERY_SUPPORT_EMAIL}" --shards ${VANTERY_L10N_SHARDS}
      ${extra} ${ARG_INPUTS}
    DEPENDS ${VANTERY_L10N_GEN} ${ARG_INPUTS}
    COMMENT "Generating ${ARG_CLASS} from ${hdr_base} text tables"
    VERBATIM)
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
