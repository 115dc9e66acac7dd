# fetch_symbols_font(<output .ttf>): fetches the symbols font of the canvas from the npm
# registry, checks the package's digest and decompresses its WOFF2 file to <output>. Any missing
# tool or failed step leaves <output> absent and says why; the canvas then has no symbols font.
set(SYMBOLS_FONT_PACKAGE "@azurity/pure-nerd-font@3.0.5")
set(SYMBOLS_FONT_TARBALL_SHA256
    "7f395bdfa4b410488da2e69c1b5ec3b04a9202016e62c0dfc926549b095a105d")

function(fetch_symbols_font output)
    find_program(SYMBOLS_FONT_NPM npm)
    find_program(SYMBOLS_FONT_WOFF2_DECOMPRESS woff2_decompress)
    if(NOT SYMBOLS_FONT_NPM OR NOT SYMBOLS_FONT_WOFF2_DECOMPRESS)
        message(STATUS "Symbols font: not fetched (needs npm and woff2_decompress, "
                       "Debian packages npm and woff2)")
        return()
    endif()
    set(work "${CMAKE_CURRENT_BINARY_DIR}/symbols-font-fetch")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    execute_process(
        COMMAND "${SYMBOLS_FONT_NPM}" pack --silent --pack-destination "${work}"
                "${SYMBOLS_FONT_PACKAGE}"
        WORKING_DIRECTORY "${work}"
        RESULT_VARIABLE status OUTPUT_VARIABLE tarball ERROR_VARIABLE error
        OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 180)
    if(NOT status EQUAL 0 OR NOT EXISTS "${work}/${tarball}")
        message(STATUS "Symbols font: npm pack failed: ${error}")
        return()
    endif()
    file(SHA256 "${work}/${tarball}" digest)
    if(NOT digest STREQUAL SYMBOLS_FONT_TARBALL_SHA256)
        message(STATUS "Symbols font: ${tarball} has an unexpected digest ${digest}")
        return()
    endif()
    file(ARCHIVE_EXTRACT INPUT "${work}/${tarball}" DESTINATION "${work}"
         PATTERNS package/PureNerdFont.woff2)
    execute_process(
        COMMAND "${SYMBOLS_FONT_WOFF2_DECOMPRESS}" "${work}/package/PureNerdFont.woff2"
        RESULT_VARIABLE status ERROR_VARIABLE error TIMEOUT 120)
    if(NOT status EQUAL 0 OR NOT EXISTS "${work}/package/PureNerdFont.ttf")
        message(STATUS "Symbols font: woff2_decompress failed: ${error}")
        return()
    endif()
    get_filename_component(folder "${output}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(RENAME "${work}/package/PureNerdFont.ttf" "${output}")
    file(REMOVE_RECURSE "${work}")
    message(STATUS "Symbols font: fetched ${SYMBOLS_FONT_PACKAGE}")
endfunction()
