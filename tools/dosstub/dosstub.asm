; The MS-DOS part of the Windows program: run outside Windows, it says what
; the file is and how to get at its contents, then ends with exit code 1.
; A complete MZ executable of its own; the post-link step puts it in front
; of the PE header and fills in the header's offset at 3Ch.
        bits 16
        cpu 8086

header:
        db 'MZ'
        dw image_size % 512             ; bytes on the last page
        dw (image_size + 511) / 512     ; pages, the last one partial
        dw 0                            ; relocations
        dw header_size / 16             ; header size in paragraphs
        dw 1000h                        ; paragraphs needed beyond the image
        dw 0FFFFh                       ; paragraphs wanted
        dw 0                            ; SS, relative to the image
        dw 0FFFEh                       ; SP
        dw 0                            ; checksum
        dw 0                            ; IP
        dw 0                            ; CS, relative to the image
        dw 40h                          ; relocation table offset
        dw 0                            ; overlay number
        times 3Ch - ($ - header) db 0
        dd 0                            ; offset of the PE header (post-link)
header_size equ $ - header

code:
        push cs
        pop ds
        mov dx, message - code
        mov ah, 09h                     ; write a $-terminated string
        int 21h
        mov ax, 4C01h                   ; end, exit code 1
        int 21h

message:
        db 'This is a Windows self-extracting ZIP file.  You can run it from'
        db 13, 10
        db 'Windows or unzip it with a utility like Tarvik or PKUNZIP.'
        db 13, 10, '$'

image_size equ $ - header
