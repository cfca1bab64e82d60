# Run after a test program is built (cmake -P): asks it for its cases and writes the ctest file that
# registers them. CASE mode: one ctest test per case, each in a process of its own. FILE mode: one ctest
# test per source file running its cases in one process (named like the file: test_<area>_<stem>), and
# one ctest test per case that reports that case's verdict and output from the run's log; the files and
# cases named in SEPARATE (a file "x_test.cpp", the files whose names end alike "*_x_test.cpp", a case
# "Suite.Case" or a suite "Suite.*") still run in a process of their own per case, as in CASE mode.
#
# With a display fixture, the runs take the displays in turn, and each holds its display's lock: one
# window-test run at a time on each display (they would wait for its keyboard focus anyway), so that ctest
# gives the other slots to headless tests meanwhile. A fresh build folder has no timings of earlier runs,
# so each run gets a COST for ctest to start the longest first: a case of its own on a display (the long
# end-to-end cases) the most, a file's run its number of cases.
#
# Inputs (-D): PROGRAM, CTEST_FILE, AREA, MODE (CASE or FILE), FIXTURES and SEPARATE (","-separated
# lists), BATCH_SCRIPT, LOG_DIR, FAIL_PATTERN, DISPLAYS (how many displays the display fixture starts).
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND "${PROGRAM}" --tavro_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${PROGRAM} --tavro_list_tests failed (${status}):\n${listing}${errors}")
endif()

string(REPLACE "," ";" fixtures "${FIXTURES}")
string(REPLACE "," ";" separate "${SEPARATE}")
set(out "")

function(emit line)
    set(out "${out}${line}\n" PARENT_SCOPE)
endfunction()

# ctest reads this file with the CMake language: every value goes in as a bracket argument.
function(quote var value)
    set(${var} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

quote(q_program "${PROGRAM}")
quote(q_script "${BATCH_SCRIPT}")
quote(q_fail "${FAIL_PATTERN}")
quote(q_fixtures "${fixtures}")

# Whether a case runs in a process of its own.
function(runs_alone result file name)
    string(REGEX REPLACE "\\..*$" ".*" suite "${name}")
    set(alone FALSE)
    if(MODE STREQUAL "CASE" OR file IN_LIST separate OR name IN_LIST separate OR suite IN_LIST separate)
        set(alone TRUE)
    endif()
    foreach(entry IN LISTS separate)
        if(entry MATCHES "^\\*(.+)$")
            string(LENGTH "${CMAKE_MATCH_1}" length)
            string(LENGTH "${file}" file_length)
            if(file_length GREATER_EQUAL length)
                math(EXPR start "${file_length} - ${length}")
                string(SUBSTRING "${file}" ${start} -1 ending)
                if(ending STREQUAL CMAKE_MATCH_1)
                    set(alone TRUE)
                endif()
            endif()
        endif()
    endforeach()
    set(${result} ${alone} PARENT_SCOPE)
endfunction()

# The display (and its lock) of the next run that needs one: the runs take the displays in turn.
set(next_display 0)
function(take_display result)
    set(display 0)
    if(DISPLAYS GREATER 1)
        math(EXPR display "${next_display} % ${DISPLAYS}")
    endif()
    math(EXPR next "${next_display} + 1")
    set(next_display ${next} PARENT_SCOPE)
    set(${result} ${display} PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" lines "${listing}")

# The cases of a shared file run that need a process of their own, per file: the run leaves them out.
# The number of cases each file's run has, for its COST.
foreach(line IN LISTS lines)
    if(line MATCHES "^([^\t]*)\t(.+)$")
        string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
        runs_alone(alone "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
        if(alone)
            list(APPEND "except_${key}" "${CMAKE_MATCH_2}")
        else()
            list(APPEND "shared_${key}" "${CMAKE_MATCH_2}")
        endif()
    endif()
endforeach()

set(files "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([^\t]*)\t(.+)$")
        continue()
    endif()
    set(file "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    quote(q_name "${name}")
    set(disabled FALSE)
    if(name MATCHES "(^|[./])DISABLED_")
        set(disabled TRUE)
    endif()

    runs_alone(alone "${file}" "${name}")
    if(alone)
        quote(q_filter "--gtest_filter=${name}")
        emit("add_test(${q_name} ${q_program} ${q_filter})")
        emit("set_tests_properties(${q_name} PROPERTIES LABELS ${AREA} TIMEOUT 600 DISABLED ${disabled}")
        emit("    FAIL_REGULAR_EXPRESSION ${q_fail} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
        if("display" IN_LIST fixtures)
            take_display(display)
            emit("    ENVIRONMENT TAVRO_TEST_DISPLAY=${display} RESOURCE_LOCK display_focus_${display} COST 1000")
        else()
            emit("    COST 10")
        endif()
        emit("    FIXTURES_REQUIRED ${q_fixtures})")
    else()
        string(REGEX REPLACE "_test\\.[a-z]+$" "" stem "${file}")
        string(MAKE_C_IDENTIFIER "${stem}" stem)
        set(batch "test_${AREA}_${stem}")
        quote(q_log "${LOG_DIR}/${batch}.log")
        if(NOT batch IN_LIST files)
            list(APPEND files ${batch})
            quote(q_file "--tavro_test_file=${file}")
            string(MAKE_C_IDENTIFIER "${file}" key)
            set(q_except "")
            if(DEFINED "except_${key}")
                string(REPLACE ";" ":" except "${except_${key}}")
                quote(q_except "--tavro_except=${except}")
            endif()
            list(LENGTH "shared_${key}" cases)
            emit("add_test(${batch} ${q_script} run ${q_log} ${q_program} ${q_file} ${q_except})")
            emit("set_tests_properties(${batch} PROPERTIES LABELS ${AREA} TIMEOUT 900 COST ${cases}")
            if("display" IN_LIST fixtures)
                take_display(display)
                emit("    ENVIRONMENT TAVRO_TEST_DISPLAY=${display} RESOURCE_LOCK display_focus_${display}")
            endif()
            emit("    FIXTURES_SETUP ${batch} FIXTURES_REQUIRED ${q_fixtures})")
        endif()
        emit("add_test(${q_name} ${q_script} case ${q_log} ${q_name})")
        emit("set_tests_properties(${q_name} PROPERTIES LABELS ${AREA} TIMEOUT 60 DISABLED ${disabled}")
        emit("    FAIL_REGULAR_EXPRESSION ${q_fail} SKIP_RETURN_CODE 77")
        emit("    FIXTURES_REQUIRED [==[${batch};${fixtures}]==])")
    endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${out}")
