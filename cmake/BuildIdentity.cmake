# Build identity compiled into the console: revision, commit time, build number and channel.
# Computed at configure time; scripts/setup reconfigures on every run, so it follows HEAD.
find_package(Git QUIET)
set(VASKEL_BUILD_SHA "unbuilt")
set(VASKEL_BUILD_TIME "")
set(VASKEL_BUILD_NUMBER "")
if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse HEAD
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE sha OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE sha_status ERROR_QUIET)
    if(sha_status EQUAL 0 AND sha MATCHES "^[0-9a-f]+$")
        execute_process(COMMAND "${GIT_EXECUTABLE}" status --porcelain --untracked-files=no
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(VASKEL_BUILD_SHA "${sha}")
        if(dirty)
            string(APPEND VASKEL_BUILD_SHA "+dirty")
        endif()
        execute_process(COMMAND "${GIT_EXECUTABLE}" -c log.showSignature=false log -1
                                --date=format-local:%Y-%m-%d\ %H:%M --format=%cd
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE VASKEL_BUILD_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
        execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE VASKEL_BUILD_NUMBER OUTPUT_STRIP_TRAILING_WHITESPACE
                        ERROR_QUIET)
    endif()
endif()

# vaskel_build_identity(<target>): gives <target> the generated header <BuildIdentityValues.h>.
function(vaskel_build_identity target)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/build-identity")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/BuildIdentityValues.h.in"
                   "${dir}/BuildIdentityValues.h" @ONLY)
    target_include_directories(${target} PRIVATE "${dir}")
endfunction()
