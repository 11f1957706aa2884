# Builds a PE32+ EFI runtime driver from C++ sources with clang and lld-link:
# freestanding, no exceptions or RTTI, no red zone, no stack probes, no
# imports. The image is part of the default build. A source may carry
# flags of its own in the source property EFI_COMPILE_OPTIONS (set in the
# directory that adds the image); they follow the common flags.
find_program(EFI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(EFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(EFI_CXX_FLAGS
  --target=x86_64-unknown-windows -std=c++20 -ffreestanding -fno-builtin
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -mno-red-zone
  -mno-stack-arg-probe -fno-stack-protector -mgeneral-regs-only -fshort-wchar
  -Os -flto -Wall -Wextra)
if(PLATSMM_WERROR)
  list(APPEND EFI_CXX_FLAGS -Werror)
endif()

function(add_efi_image target)
  cmake_parse_arguments(EFI "" "ENTRY;OUTPUT;STACK_USAGE" "SOURCES;INCLUDES" ${ARGN})
  set(objects)
  set(stack_usage)
  set(includes)
  foreach(dir ${EFI_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  foreach(src ${EFI_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/efi_obj/${objname}.obj)
    get_source_file_property(own_flags ${abs} EFI_COMPILE_OPTIONS)
    if(NOT own_flags)
      set(own_flags)
    endif()
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/efi_obj
      COMMAND ${EFI_CLANGXX} ${EFI_CXX_FLAGS} ${own_flags} ${includes} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "EFI compile ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
    if(EFI_STACK_USAGE)
      # The same code as assembly with the compiler's stack use of each
      # function beside it (.su), compiled whole-file without link-time
      # optimisation: the footprint check builds the call graph from it.
      set(asm ${EFI_STACK_USAGE}/${objname}.s)
      set(su_flags ${EFI_CXX_FLAGS})
      list(REMOVE_ITEM su_flags -flto)
      add_custom_command(
        OUTPUT ${asm}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${EFI_STACK_USAGE}
        COMMAND ${EFI_CLANGXX} ${su_flags} ${own_flags} ${includes} -DPLATSMM_STACK_USAGE -fstack-usage -MD -MF ${asm}.d -S ${abs} -o ${asm}
        DEPENDS ${abs}
        DEPFILE ${asm}.d
        COMMENT "EFI stack usage ${rel}"
        VERBATIM)
      list(APPEND stack_usage ${asm})
    endif()
  endforeach()
  if(EFI_STACK_USAGE)
    add_custom_target(${target}_stack_usage ALL DEPENDS ${stack_usage})
    # The footprint check reads every assembly file of the directory: drop
    # those of sources no longer built (a moved or removed file), whose
    # functions would otherwise stand twice in its call graph.
    file(GLOB built_asm ${EFI_STACK_USAGE}/*.s)
    foreach(asm ${built_asm})
      if(NOT asm IN_LIST stack_usage)
        string(REGEX REPLACE "\\.s$" ".su" su ${asm})
        file(REMOVE ${asm} ${asm}.d ${su})
      endif()
    endforeach()
  endif()
  # The link map beside the image (PlatSmm.map): the image engine names the
  # function and offset of a fault and of each traced access from it. The
  # read-only data goes into .text: one section fewer saves its header
  # entry and the padding to the next 512-byte file boundary, about 500
  # bytes of a 24 KB image.
  string(REGEX REPLACE "\\.efi$" ".map" map ${EFI_OUTPUT})
  add_custom_command(
    OUTPUT ${EFI_OUTPUT} ${map}
    COMMAND ${EFI_LLD_LINK} /nologo /machine:x64 /subsystem:efi_runtime_driver
            /entry:${EFI_ENTRY} /nodefaultlib /dll /opt:ref /merge:.rdata=.text /map:${map} /out:${EFI_OUTPUT} ${objects}
    DEPENDS ${objects}
    COMMENT "EFI link ${EFI_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${EFI_OUTPUT})
endfunction()
