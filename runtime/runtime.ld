/* The runtime of `--sh` programs, linked at the fixed addresses the
   generated program uses: code and constants at 0x410100, behind the ELF
   header at 0x410000 (the program's descriptors and generated code follow
   them in the same segment), writable data in the 64 KiB below the header,
   from 0x400000: see include/codegen_sh.h.

   Two images are linked with this script (runtime/CMakeLists.txt): the core
   image (--gc-sections, __rt_core_image=1) and the full one. Every section
   of the core objects is kept; the second half's objects (built in
   runtime-aarch64/second-half/) follow behind the core's, so the core's
   code has the same addresses in both images. In the core image only the second half's
   sections the core references stay: its hook variables. Code there means
   a core file calls second-half code directly. */
ENTRY(rt_start)

SECTIONS
{
  /* Below the code, so that the program's span of addresses ends with its
     code however long that grows: qemu-aarch64 pays at start-up for every
     page between the lowest and the highest segment. And not below 0x400000:
     it keeps those pages' flags in tables of 4 MiB each, and a second table
     for the data alone cost every program's start some ten page faults. */
  . = 0x400000;
  __rt_data_start = .;
  .data : {
    KEEP(EXCLUDE_FILE(*/runtime-aarch64/second-half/*) *(.data .data.* .sdata .sdata.*))
    *(.data .data.* .sdata .sdata.*)
  }
  __rt_data_end = .;
  .bss (NOLOAD) : {
    KEEP(EXCLUDE_FILE(*/runtime-aarch64/second-half/*) *(.bss .bss.* .sbss .sbss.* COMMON))
    *(.bss .bss.* .sbss .sbss.* COMMON)
  }
  __rt_bss_end = .;
  ASSERT(__rt_bss_end <= 0x410000, "the runtime's data and bss outgrow the 64 KiB below the code")

  . = 0x410100;
  __rt_text_start = .;
  .text : {
    KEEP(EXCLUDE_FILE(*/runtime-aarch64/second-half/*) *(.text .text.*))
    KEEP(EXCLUDE_FILE(*/runtime-aarch64/second-half/*) *(.rodata .rodata.* .srodata .srodata.*))
    __rt_second_text_start = .;
    *(.text .text.*)
    *(.rodata .rodata.* .srodata .srodata.*)
    __rt_second_text_end = .;
  }
  __rt_text_end = .;
  ASSERT(__rt_core_image == 0 || __rt_second_text_end == __rt_second_text_start,
         "the core image holds code of the second half: a core file calls it directly (use a hook)")

  /* Nothing runs constructors in a generated program, and nothing relocates
     it: these stay empty (the linker makes the .i* and .rela ones itself). */
  .must_be_empty : {
    *(.init_array .init_array.* .ctors .ctors.* .fini_array .fini_array.*)
    *(.got .got.plt .igot .igot.plt .plt .iplt .rela.* .rela)
  }
  ASSERT(SIZEOF(.must_be_empty) == 0, "the runtime has constructors or relocations at run time")

  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .eh_frame.* .comment .note .note.* .gnu.warning .gnu.attributes)
  }
}
