# Run after a test program is built (cmake -P): asks it for its cases and writes the ctest file that
# registers them. CASE mode: one ctest test per case, each in a process of its own. FILE mode: one ctest
# test per source file running its cases in one process (named like the file: test_<area>_<stem>), and
# one ctest test per case that reports that case's verdict and output from the run's log; the files and
# cases named in SEPARATE (a file "x_test.cpp", a case "Suite.Case" or a suite "Suite.*") still run in a
# process of their own per case, as in CASE mode.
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
    if(MODE STREQUAL "CASE" OR file IN_LIST separate OR name IN_LIST separate OR suite IN_LIST separate)
        set(${result} TRUE PARENT_SCOPE)
    else()
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

string(REPLACE "\n" ";" lines "${listing}")

# The cases of a shared file run that need a process of their own, per file: the run leaves them out.
foreach(line IN LISTS lines)
    if(line MATCHES "^([^\t]*)\t(.+)$")
        runs_alone(alone "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
        if(alone)
            string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
            list(APPEND "except_${key}" "${CMAKE_MATCH_2}")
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
        emit("set_tests_properties(${q_name} PROPERTIES LABELS ${AREA} TIMEOUT 300 DISABLED ${disabled}")
        emit("    FAIL_REGULAR_EXPRESSION ${q_fail} SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
        if("display" IN_LIST fixtures)
            emit("    ENVIRONMENT TAVRO_TEST_DISPLAY=0 RESOURCE_LOCK display_focus_0")
        endif()
        emit("    FIXTURES_REQUIRED ${q_fixtures})")
    else()
        string(REGEX REPLACE "_test\\.[a-z]+$" "" stem "${file}")
        string(MAKE_C_IDENTIFIER "${stem}" stem)
        set(batch "test_${AREA}_${stem}")
        quote(q_log "${LOG_DIR}/${batch}.log")
        if(NOT batch IN_LIST files)
            list(LENGTH files index)
            list(APPEND files ${batch})
            quote(q_file "--tavro_test_file=${file}")
            string(MAKE_C_IDENTIFIER "${file}" key)
            set(q_except "")
            if(DEFINED "except_${key}")
                string(REPLACE ";" ":" except "${except_${key}}")
                quote(q_except "--tavro_except=${except}")
            endif()
            emit("add_test(${batch} ${q_script} run ${q_log} ${q_program} ${q_file} ${q_except})")
            emit("set_tests_properties(${batch} PROPERTIES LABELS ${AREA} TIMEOUT 900")
            # The files take the displays in turn; one window-test run at a time on each display (they
            # would wait for its lock anyway), so ctest gives the other slots to headless tests meanwhile.
            set(display 0)
            if(DISPLAYS GREATER 1)
                math(EXPR display "${index} % ${DISPLAYS}")
            endif()
            emit("    ENVIRONMENT TAVRO_TEST_DISPLAY=${display}")
            emit("    FIXTURES_SETUP ${batch} FIXTURES_REQUIRED ${q_fixtures} RESOURCE_LOCK display_focus_${display})")
        endif()
        emit("add_test(${q_name} ${q_script} case ${q_log} ${q_name})")
        emit("set_tests_properties(${q_name} PROPERTIES LABELS ${AREA} TIMEOUT 60 DISABLED ${disabled}")
        emit("    FAIL_REGULAR_EXPRESSION ${q_fail} SKIP_RETURN_CODE 77")
        emit("    FIXTURES_REQUIRED [==[${batch};${fixtures}]==])")
    endif()
endforeach()

file(WRITE "${CTEST_FILE}" "${out}")
