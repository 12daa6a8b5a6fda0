# Checks the dynamic symbols of libksift: every named export is defined, and nothing else of ours
# is exported. Run as: cmake -DNM=<nm> -DLIBRARY=<libksift.so> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

set(functions
    KSCreateIKSIndexer217 KSCreateIKSDataItem217 KSCreateIKSCharConvert217 KSCreateIKSDetect217
    KSCreateIKSWordStream217 KSCreateIKSQuery217 KSCreateIKSRetrieve217 KSCreateIKSEnumWordList217
    KSCreateIKSQueryParser
    CreateIKSIndexer CreateIKSDataItem CreateIKSCharConvert CreateIKSDetect
    CreateIKSWordStream CreateIKSQuery CreateIKSRetrieve CreateIKSEnumWordList
    OpenKTRILockBytesIStream ReleaseKTRILockBytesIStream)
# IVNUnknown::m_cObjRef and CVNClassFactory::m_cLockServer.
set(data _ZN10IVNUnknown9m_cObjRefE _ZN15CVNClassFactory13m_cLockServerE)
# Symbols the linker itself may define.
set(linker_symbols _init _fini _edata _end __bss_start)

string(REPLACE "\n" ";" lines "${symbols}")
set(found "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
        set(type "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_2}")
        if(name IN_LIST functions)
            if(NOT type STREQUAL "T")
                message(FATAL_ERROR "${name} is exported as '${type}', not as a function")
            endif()
        elseif(name IN_LIST data)
            if(NOT type MATCHES "^[BDG]$")
                message(FATAL_ERROR "${name} is exported as '${type}', not as data")
            endif()
        elseif(NOT name IN_LIST linker_symbols)
            message(FATAL_ERROR "unexpected export: ${name} (${type})")
        endif()
        list(APPEND found "${name}")
    endif()
endforeach()

foreach(name IN LISTS functions data)
    if(NOT name IN_LIST found)
        message(FATAL_ERROR "missing export: ${name}")
    endif()
endforeach()
message(STATUS "libksift exports exactly its factories and counters")
