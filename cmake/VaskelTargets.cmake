# vaskel_add_module(<Name> SOURCES ... [DEPENDS ...])
#   One static library per module folder; headers are included as <Name/Header.h>.
function(vaskel_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vaskel_add_module(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    # Folders of a module may add their sources later with target_sources().
    add_library(${name} STATIC ${ARG_SOURCES})
    get_filename_component(parent "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
    target_include_directories(${name} PUBLIC "${parent}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
endfunction()

# vaskel_add_test(<Module> <Thing> [SOURCES ...] [DEPENDS ...] [TIMEOUT s] [LABELS ...])
#   Builds tests/<Thing>Test.cpp into <Module>_<Thing>Test and registers it with CTest. Each run
#   gets a fresh temporary HOME, XDG folders and data home (cmake/run-test.sh).
function(vaskel_add_test module thing)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "vaskel_add_test(${module} ${thing}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 60)
    endif()
    set(target ${module}_${thing}Test)
    add_executable(${target} tests/${thing}Test.cpp ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${module} Qt6::Test VaskelTestSupport ${ARG_DEPENDS})
    target_compile_definitions(${target} PRIVATE
        VASKEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
        VASKEL_STAGE_DIR="${VASKEL_STAGE_DIR}")
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    add_test(NAME ${target}
             COMMAND "${PROJECT_SOURCE_DIR}/cmake/run-test.sh" $<TARGET_FILE:${target}>)
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
        set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
endfunction()

# vaskel_add_texts(<target> <name> <file>)
#   Texts live in the translations now (VaskelDesktop/translations/vaskel_<code>.ts); a JSON table
#   left by an older branch is moved there by scripts/import-texts.
function(vaskel_add_texts target name file)
    message(FATAL_ERROR "vaskel_add_texts(${name}): run scripts/import-texts to move ${file} "
                        "into VaskelDesktop/translations/vaskel_en.ts")
endfunction()
