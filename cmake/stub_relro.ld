/* Data nothing writes after start-up that the compiler and the runtime
   leave writable (pointers the start-up fills, the builder's record):
   moved into the part made read-only after start-up, so that the stub's
   file stores no writable data (see DECISIONS.md, the stub's size). */
SECTIONS
{
  .data.rel.ro.fixed : {
    *crtbeginS.o(.data.rel.local)
    *(.data.rel.local.DW.ref.*)
    /* The whole-program code's own: references for the unwinder only. A
       global initialised with an address that is written later belongs
       in .bss, set at first use. */
    *.ltrans.o(.data.rel.local)
    *(.data.tv_stub_header)
    *(.data.rel._ZN10__cxxabiv119__terminate_handlerE)
    *(.data.rel._ZN10__cxxabiv120__unexpected_handlerE)
  }
}
INSERT AFTER .data.rel.ro;
