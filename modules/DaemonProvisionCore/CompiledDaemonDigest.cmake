# Writes OUTPUT, a source that defines compiledDaemonDigest() as the SHA-256 of DAEMON.
# Run as: cmake -DDAEMON=<executable> -DOUTPUT=<file.cpp> -P CompiledDaemonDigest.cmake
execute_process(COMMAND "${CMAKE_COMMAND}" -E sha256sum "${DAEMON}"
                OUTPUT_VARIABLE line RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot hash ${DAEMON}")
endif()
string(REGEX MATCH "^[0-9a-f]+" digest "${line}")
set(text "// Generated from the staged daemon; do not edit.
#include <DaemonProvisionCore/DaemonTrust.h>

namespace DaemonProvisionCore::DaemonProvision {

QString compiledDaemonDigest()
{
    return QStringLiteral(\"${digest}\");
}

} // namespace DaemonProvisionCore::DaemonProvision
")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
