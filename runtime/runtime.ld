/* The runtime of `--sh` programs, linked at the fixed addresses the
   generated program uses: code and constants at 0x401000 (generated code
   follows them in the same segment), writable data at 0x1800000 (close behind the
   program's descriptors at 0x1000000: see include/codegen_sh.h). */
ENTRY(rt_start)

SECTIONS
{
  . = 0x401000;
  __rt_text_start = .;
  .text : {
    *(.text .text.*)
    *(.rodata .rodata.* .srodata .srodata.*)
  }
  __rt_text_end = .;

  . = 0x1800000;
  __rt_data_start = .;
  .data : {
    *(.data .data.* .sdata .sdata.*)
  }
  __rt_data_end = .;
  .bss (NOLOAD) : {
    *(.bss .bss.* .sbss .sbss.* COMMON)
  }
  __rt_bss_end = .;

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
