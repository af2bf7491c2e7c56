; VEX self-extracting module: a 16-bit MS-DOS program that extracts the archive appended
; to its own file.
;
;   NAME.EXE [-t] [-y] [-o-] [-o+] [-p<password>] [<destination>\]
;
; It finds its own file through the path DOS leaves behind the environment block, takes the
; end of its load image (from the MZ header) as the start of the archive and walks the
; archive's blocks: 2.0 files that are stored or packed with the 64 KB dictionary (LZ and
; audio blocks, solid archives), the 2.0 cipher, directory entries and volume sets
; (NAME.V00, NAME.V01, ...). Every file's CRC-32 is checked. Exit codes: 0 all well,
; 1 warnings (nothing extracted, a file or directory not created, a volume missing, an
; unknown method), 2 fatal (own file not readable, no archive, read error), 3 a CRC error
; or a damaged header, 5 write error, 7 bad switch, 255 user break.
;
; Memory: code, data and stack share one 64 KB segment (CS = DS = ES = SS); the decoder's
; window is the 64 KB segment after it, addressed through FS. The processor must be an
; 80386 or later (32-bit registers for the CRC and the cipher), which is checked first.
;
; This file is UTF-8; the build converts it to GB2312 before assembling, so the messages
; come out as GB2312 text:
;   iconv -f UTF-8 -t GB2312 vexsfx.asm > vexsfx.gb && nasm -f bin -o vexsfx.exe vexsfx.gb
;
; The module never holds the archive marker or the old-format signature as a byte string
; (the archive reader looks for them behind offset 39 to find the archive): the marker is
; compared byte by byte.

        bits    16
        cpu     386

HDR_SIZE        equ     32
INBUF_SIZE      equ     8192
KEEP_FROM       equ     8160            ; a refill keeps the bytes from here on
STEP_REFILL     equ     8162
HEADER_REFILL   equ     8167
LENGTH_REFILL   equ     8187
FLUSH_ROOM      equ     270
IDLE_LIMIT      equ     64
NAME_MAX        equ     79
STACK_TOP       equ     0FFFEh

; DecodeTable layout
TAB_LIMIT       equ     0
TAB_FIRST       equ     32
TAB_COUNT       equ     64
TAB_LIST        equ     66
TAB_AUD_SIZE    equ     TAB_LIST + 2*257

; audio channel record
CH_W1           equ     0
CH_W2           equ     2
CH_W3           equ     4
CH_W4           equ     6
CH_W5           equ     8
CH_PD1          equ     10
CH_PD2          equ     12
CH_PD3          equ     14
CH_PD4          equ     16
CH_PDL          equ     18
CH_ERR          equ     20
CH_BC           equ     42
CH_PB           equ     44
CH_SIZE         equ     46

; ---------------------------------------------------------------------------------------
section header start=0 vstart=0
        db      'M', 'Z'
        dw      (HDR_SIZE + IMAGE_SIZE) % 512           ; bytes in the last page
        dw      (HDR_SIZE + IMAGE_SIZE + 511) / 512     ; pages
        dw      0                                       ; relocations
        dw      HDR_SIZE / 16                           ; header paragraphs
        dw      2000h - (IMAGE_SIZE + 15) / 16          ; minimum extra paragraphs
        dw      0FFFFh                                  ; maximum extra paragraphs
        dw      0                                       ; SS
        dw      STACK_TOP                               ; SP
        dw      0                                       ; checksum
        dw      start                                   ; IP
        dw      0                                       ; CS
        dw      HDR_SIZE                                ; relocation table (empty)
        dw      0                                       ; overlay
        db      'VSFX'

section image follows=header vstart=0
image_start:

; ---------------------------------------------------------------------------------------
start:
        mov     bp, es                  ; PSP
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        cld
        mov     di, bss_start
        mov     cx, bss_end - bss_start
        xor     al, al
        rep     stosb
        mov     [psp_seg], bp

        ; 80386 or later: bits 12..15 of FLAGS are not stuck at 1 (8086) and can be set (286).
        pushf
        pop     bx
        mov     ax, bx
        and     ax, 0FFFh
        push    ax
        popf
        pushf
        pop     ax
        and     ax, 0F000h
        cmp     ax, 0F000h
        je      .no386
        mov     ax, bx
        or      ax, 7000h
        push    ax
        popf
        pushf
        pop     ax
        push    bx
        popf
        test    ax, 7000h
        jnz     .cpu_ok
.no386:
        mov     si, msg_cpu
        call    puts
        mov     ax, 4C02h
        int     21h
.cpu_ok:
        mov     ax, cs
        add     ax, 1000h
        mov     [win_seg], ax
        mov     fs, ax

        mov     dx, on_break
        mov     ax, 2523h
        int     21h

        call    build_crc_table
        call    parse_command_line
        call    find_own_file

        mov     dx, arcname
        mov     ax, 3D00h
        int     21h
        jnc     .opened
        mov     si, msg_cannot_open
        call    puts
        mov     si, arcname
        call    puts
        mov     al, 2
        jmp     finish_with
.opened:
        mov     [arc_h], ax

        ; The archive starts at the end of the load image.
        xor     eax, eax
        call    seek_to
        mov     dx, iobuf
        mov     cx, 32
        call    read_arc
        movzx   eax, word [iobuf+4]
        movzx   edx, word [iobuf+2]
        shl     eax, 9
        or      dx, dx
        jz      .whole
        sub     eax, 512
        add     eax, edx
.whole:
        call    open_at
        jnc     .arc_ok
        cmp     al, 3
        je      .damaged
        mov     si, msg_bad_archive
        call    puts
        mov     si, arcname
        call    puts
        mov     al, 2
        jmp     finish_with
.damaged:
        mov     si, msg_main_damaged
        call    puts
        mov     al, 3
        jmp     finish_with
.arc_ok:
        call    show_volume
        call    walk
        mov     bx, [arc_h]
        or      bx, bx
        jz      .summary
        mov     ah, 3Eh
        int     21h
.summary:
        mov     ax, [nfiles]
        or      ax, [ndirs]
        jnz     .some
        mov     si, msg_no_files
        call    puts
        mov     al, 1
        call    set_status
        jmp     .end
.some:
        cmp     word [errors], 0
        jne     .errs
        mov     si, msg_all_ok
        call    puts
        jmp     .end
.errs:
        mov     si, msg_errors
        call    puts
        mov     ax, [errors]
        call    put_dec
.end:
        mov     al, [exit_status]
finish_with:
        push    ax
        mov     si, msg_crlf
        call    puts
        pop     ax
        jmp     die

; Ctrl-Break: the partly written file goes, the exit code is 255.
on_break:
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        cld
        mov     si, msg_break
        call    puts
        mov     al, 255
        ; fall through

; Ends the program with exit code AL, deleting a partly written output file.
die:
        push    ax
        call    drop_output
        pop     ax
        mov     ah, 4Ch
        int     21h

drop_output:
        mov     bx, [out_h]
        or      bx, bx
        jz      .none
        mov     word [out_h], 0
        mov     ah, 3Eh
        int     21h
        mov     dx, outpath
        mov     ah, 41h
        int     21h
.none:
        ret

; Prints SI, then ends with exit code AL.
fatal:
        push    ax
        call    puts
        mov     si, msg_crlf
        call    puts
        pop     ax
        jmp     die

read_error:
        mov     si, msg_read_error
        mov     al, 2
        jmp     fatal

write_error:
        mov     si, msg_write_error
        mov     al, 5
        jmp     fatal

; Raises the exit status to AL (a CRC error, 3, is not lowered to a warning, 1).
set_status:
        cmp     al, [exit_status]
        jbe     .keep
        mov     [exit_status], al
.keep:
        ret

count_error:
        inc     word [errors]
        jmp     set_status

; ---------------------------------------------------------------------------------------
; Command line: switches -t, -y, -o-, -o+, -p<password>, -?; one destination directory.
parse_command_line:
        push    ds
        mov     ds, [psp_seg]
        movzx   cx, byte [80h]
        mov     si, 81h
        mov     di, cmdline
        rep     movsb
        pop     ds
        mov     byte [di], 0
        mov     si, cmdline
.next:
        lodsb
        cmp     al, ' '
        je      .next
        cmp     al, 9
        je      .next
        or      al, al
        jz      .done
        cmp     al, 13
        je      .done
        cmp     al, '-'
        je      .switch
        cmp     al, '/'
        je      .switch
        ; the destination directory
        dec     si
        mov     di, dest
        xor     cx, cx
.dcopy:
        lodsb
        call    end_of_token
        je      .dend
        cmp     cx, 76
        jae     .dcopy
        stosb
        inc     cx
        jmp     .dcopy
.dend:
        dec     si
        jcxz    .dnone
        mov     al, [di-1]
        cmp     al, '\'
        je      .dnone
        cmp     al, ':'
        je      .dnone
        mov     al, '\'
        stosb
.dnone:
        mov     byte [di], 0
        jmp     .next
.switch:
        lodsb
        and     al, 0DFh
        cmp     al, 'T'
        je      .t
        cmp     al, 'Y'
        je      .y
        cmp     al, 'O'
        je      .o
        cmp     al, 'P'
        je      .p
        cmp     al, '?' & 0DFh
        je      .help
        jmp     usage
.t:
        mov     byte [opt_test], 1
        jmp     .after
.y:
        mov     byte [opt_yes], 1
        jmp     .after
.o:
        lodsb
        cmp     al, '-'
        je      .never
        cmp     al, '+'
        jne     usage
        mov     byte [opt_yes], 1
        jmp     .after
.never:
        mov     byte [opt_never], 1
        jmp     .after
.p:
        mov     di, password
        xor     cx, cx
.pcopy:
        lodsb
        call    end_of_token
        je      .pend
        cmp     cx, 126
        jae     .pcopy
        stosb
        inc     cx
        jmp     .pcopy
.pend:
        dec     si
        mov     byte [di], 0
        jmp     .next
.after:
        lodsb
        call    end_of_token
        jne     usage
        dec     si
        jmp     .next
.help:
        mov     si, msg_usage
        call    puts
        mov     al, 0
        jmp     finish_with
.done:
        ret

; ZF set when AL ends a command-line word.
end_of_token:
        cmp     al, ' '
        je      .r
        cmp     al, 9
        je      .r
        cmp     al, 13
        je      .r
        or      al, al
.r:
        ret

usage:
        mov     si, msg_usage
        call    puts
        mov     al, 7
        jmp     finish_with

; The program's own path: behind the environment strings, their closing zero and a word.
find_own_file:
        push    ds
        mov     es, [psp_seg]
        mov     ds, [es:2Ch]
        xor     si, si
.scan:
        cmp     word [si], 0
        je      .found
        inc     si
        jmp     .scan
.found:
        add     si, 4
        mov     ax, cs
        mov     es, ax
        mov     di, arcname
        mov     cx, 127
.copy:
        lodsb
        stosb
        or      al, al
        jz      .end
        loop    .copy
        mov     byte [es:di], 0
.end:
        pop     ds
        ret

; ---------------------------------------------------------------------------------------
; Console output, through handle 1 so that it can be redirected.

puts:                                   ; SI: zero-terminated text
        pusha
        mov     dx, si
        xor     cx, cx
.len:
        lodsb
        or      al, al
        jz      .out
        inc     cx
        jmp     .len
.out:
        jcxz    .done
        mov     bx, 1
        mov     ah, 40h
        int     21h
.done:
        popa
        ret

puts_pad:                               ; SI text, CX the width to fill with blanks
        pusha
        call    puts
.len:
        lodsb
        or      al, al
        jz      .pad
        dec     cx
        jmp     .len
.pad:
        cmp     cx, 0
        jle     .done
        mov     al, ' '
        call    putc
        dec     cx
        jmp     .pad
.done:
        popa
        ret

putc:                                   ; AL
        pusha
        mov     [chbuf], al
        mov     dx, chbuf
        mov     cx, 1
        mov     bx, 1
        mov     ah, 40h
        int     21h
        popa
        ret

put_dec:                                ; AX, unsigned
        pusha
        mov     bx, 10
        xor     cx, cx
.div:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        or      ax, ax
        jnz     .div
.out:
        pop     ax
        add     al, '0'
        call    putc
        loop    .out
        popa
        ret

; Reads a key without echo into AL; Ctrl-C is the break. From a file or pipe the bytes are
; read as they come; CF at the end of the input.
getkey:
        push    bx
        push    cx
        push    dx
        mov     ax, 4400h
        xor     bx, bx
        int     21h
        jc      .console
        test    dl, 80h
        jnz     .console
        mov     dx, keybuf
        mov     cx, 1
        mov     ah, 3Fh
        int     21h
        jc      .eof
        or      ax, ax
        jz      .eof
        mov     al, [keybuf]
        clc
        jmp     .r
.eof:
        stc
        jmp     .r
.console:
        mov     ah, 08h
        int     21h
        clc
.r:
        pop     dx
        pop     cx
        pop     bx
        ret

; ---------------------------------------------------------------------------------------
; Archive file access.

seek_to:                                ; EAX: absolute position in the current volume
        pusha
        mov     dx, ax
        shr     eax, 16
        mov     cx, ax
        mov     bx, [arc_h]
        mov     ax, 4200h
        int     21h
        jc      read_error
        popa
        ret

read_arc:                               ; DX buffer, CX count; AX read
        push    bx
        mov     bx, [arc_h]
        mov     ah, 3Fh
        int     21h
        pop     bx
        jc      read_error
        ret

; Checks the marker and the main header at EAX of the current volume. CF with AL = 2 when
; there is no archive there, AL = 3 when its main header is damaged. Sets blk_pos to the
; first block behind the main header.
open_at:
        mov     [vol_start], eax
        call    seek_to
        mov     dx, mh
        mov     cx, 20
        call    read_arc
        cmp     ax, 20
        jb      .not
        cmp     byte [mh], 'V'
        jne     .not
        cmp     byte [mh+1], 'e'
        jne     .not
        cmp     byte [mh+2], 'x'
        jne     .not
        cmp     byte [mh+3], '!'
        jne     .not
        cmp     byte [mh+4], 1Ah
        jne     .not
        cmp     byte [mh+5], 07h
        jne     .not
        cmp     byte [mh+6], 0
        jne     .not
        mov     edx, -1
        mov     ax, ds
        mov     si, mh+9
        mov     cx, 11
        call    crc_block
        not     edx
        cmp     dx, [mh+7]
        jne     .damaged
        mov     al, [mh+10]
        mov     [main_flags], al
        movzx   ecx, word [mh+12]
        mov     eax, [vol_start]
        add     eax, 7
        add     eax, ecx
        mov     [blk_pos], eax
        clc
        ret
.not:
        mov     al, 2
        stc
        ret
.damaged:
        mov     al, 3
        stc
        ret

show_volume:
        mov     si, msg_extracting_from
        cmp     byte [opt_test], 0
        je      .x
        mov     si, msg_testing_archive
.x:
        call    puts
        mov     si, arcname
        jmp     puts

; Reads the block header at blk_pos into fh. CF at the end of the volume. Otherwise
; cur_start is the block start, blk_pos the next block, and for a file block the name is
; read (at most 79 bytes) and hdr_bad tells whether the header CRC is wrong.
read_block:
        mov     eax, [blk_pos]
        call    seek_to
        mov     dx, fh
        mov     cx, 32
        call    read_arc
        cmp     ax, 7
        jb      .end
        mov     bx, ax
        movzx   ecx, word [fh+5]
        cmp     cx, 7
        jb      .end
        mov     eax, [blk_pos]
        mov     [cur_start], eax
        add     eax, ecx
        test    word [fh+3], 8000h
        jz      .noadd
        add     eax, [fh+7]
        jc      .end                    ; a size past 4 GB: no block follows
.noadd:
        mov     [blk_pos], eax
        cmp     byte [fh+2], 74h
        jne     .other
        cmp     bx, 32
        jb      .end
        mov     cx, [fh+26]
        cmp     cx, NAME_MAX
        jbe     .nlen
        mov     cx, NAME_MAX
.nlen:
        mov     dx, name
        call    read_arc
        mov     [name_len], ax
        mov     bx, ax
        mov     byte [name+bx], 0
        mov     edx, -1
        mov     ax, ds
        mov     si, fh+2
        mov     cx, 30
        call    crc_block
        mov     ax, ds
        mov     si, name
        mov     cx, [name_len]
        call    crc_block
        not     edx
        cmp     dx, [fh]
        setne   byte [hdr_bad]
        clc
        ret
.other:
        mov     byte [hdr_bad], 0
        clc
        ret
.end:
        stc
        ret

; The blocks of the archive, volume after volume while a file goes on in the next one.
walk:
.block:
        cmp     byte [abandon], 0
        jne     .done
        call    read_block
        jc      .eov
        cmp     byte [fh+2], 74h
        jne     .block
        mov     al, [fh+3]
        and     al, 2
        mov     [cont_flag], al
        cmp     byte [hdr_bad], 0
        je      .good
        ; a damaged header: reported, its file is left out
        mov     si, msg_crlf_sp
        call    puts
        mov     si, name
        call    puts
        mov     si, msg_header_damaged
        call    puts
        mov     al, 3
        call    count_error
        jmp     .block
.good:
        call    do_file
        jmp     .block
.eov:
        cmp     byte [cont_flag], 0
        je      .done
        call    next_volume
        jnc     .block
.done:
        ret

; Opens the next volume of the set. CF when it is missing or no archive (reported).
next_volume:
        mov     bx, [arc_h]
        or      bx, bx
        jz      .closed
        mov     word [arc_h], 0
        mov     ah, 3Eh
        int     21h
.closed:
        call    next_volume_name
        mov     dx, arcname
        mov     ax, 3D00h
        int     21h
        jc      .missing
        mov     [arc_h], ax
        xor     eax, eax
        call    open_at
        jc      .bad
        mov     si, msg_crlf
        call    puts
        call    show_volume
        clc
        ret
.missing:
        mov     si, msg_no_volume
        jmp     .report
.bad:
        mov     si, msg_bad_archive
.report:
        call    puts
        mov     si, arcname
        call    puts
        mov     al, 1
        call    count_error
        mov     byte [abandon], 1
        stc
        ret

; NAME.EXE and NAME.VEX go on in NAME.V00; .V00 in .V01, .V99 in .W00.
next_volume_name:
        pusha
        mov     si, arcname
        xor     bx, bx
.scan:
        lodsb
        or      al, al
        jz      .end
        cmp     al, '.'
        jne     .nodot
        mov     bx, si
        jmp     .scan
.nodot:
        cmp     al, '\'
        jne     .scan
        xor     bx, bx
        jmp     .scan
.end:
        dec     si
        or      bx, bx
        jnz     .ext
        mov     byte [si], '.'
        mov     bx, si
        inc     bx
        mov     byte [bx], 'V'
        mov     byte [bx+1], 0
.ext:
        mov     al, [bx]
        and     al, 0DFh
        cmp     al, 'E'
        jne     .digits
        mov     al, [bx+1]
        and     al, 0DFh
        cmp     al, 'X'
        jne     .digits
        mov     al, [bx+2]
        and     al, 0DFh
        cmp     al, 'E'
        jne     .digits
        cmp     byte [bx+3], 0
        jne     .digits
        mov     word [bx], 'VE'
        mov     byte [bx+2], 'X'
.digits:
        mov     al, [bx+1]
        call    is_digit
        jne     .reset
        mov     al, [bx+2]
        call    is_digit
        jne     .reset
        lea     di, [bx+2]
.inc:
        cmp     byte [di], '9'
        je      .nine
        inc     byte [di]
        jmp     .done
.nine:
        cmp     di, bx
        je      .first
        mov     byte [di], '0'
        dec     di
        jmp     .inc
.first:
        mov     byte [di], 'A'
        jmp     .done
.reset:
        cmp     byte [bx], 0
        jne     .r2
        mov     byte [bx], 'V'
.r2:
        mov     word [bx+1], '00'
        mov     byte [bx+3], 0
.done:
        popa
        ret

is_digit:                               ; ZF when AL is 0..9
        cmp     al, '0'
        jb      .no
        cmp     al, '9'
        ja      .no
        cmp     al, al
        ret
.no:
        cmp     al, '0'                 ; not equal here: ZF clear
        ret

; ---------------------------------------------------------------------------------------
; One file block.

do_file:
        test    byte [fh+3], 1          ; the rest of a file begun in an earlier volume
        jnz     .ret
        mov     al, [fh+3]
        and     al, 0E0h
        mov     [dict], al
        mov     al, [fh+28]
        cmp     byte [fh+15], 2
        jbe     .attr
        mov     al, 20h
        cmp     byte [dict], 0E0h
        jne     .attr
        mov     al, 10h
.attr:
        mov     [attr], al
        mov     byte [is_dir], 0
        cmp     byte [dict], 0E0h
        je      .dir
        test    al, 10h
        jnz     .dir
        test    al, 08h                 ; a volume label
        jnz     .ret
        jmp     .file
.dir:
        mov     byte [is_dir], 1
.file:
        call    make_outpath
        jc      .ret
        cmp     byte [is_dir], 0
        jne     do_directory
        mov     al, [fh+24]
        cmp     al, 16
        jb      .unknown
        cmp     al, 20
        ja      .unknown
        cmp     byte [dict], 0
        je      do_regular
.unknown:
        mov     si, msg_crlf_sp
        call    puts
        mov     si, name
        call    puts
        mov     si, msg_unknown_method
        call    puts
        mov     al, 1
        jmp     count_error
.ret:
        ret

do_directory:
        inc     word [ndirs]
        cmp     byte [opt_test], 0
        je      .make
        mov     si, msg_testing
        call    puts
        mov     si, name
        mov     cx, 56
        call    puts_pad
        mov     si, msg_ok
        jmp     puts
.make:
        call    make_parents
        mov     dx, outpath
        mov     ah, 39h
        int     21h
        jnc     .made
        mov     ax, 4300h
        int     21h
        jc      .fail
        test    cl, 10h
        jz      .fail
        ret
.made:
        mov     si, msg_creating
        call    puts
        mov     si, name
        jmp     puts
.fail:
        mov     si, msg_no_dir
        call    puts
        mov     si, name
        call    puts
        mov     al, 1
        jmp     set_status

do_regular:
        ; the password is asked for before the file's line is printed
        test    byte [fh+3], 04h
        jz      .asked
        cmp     byte [password], 0
        jne     .asked
        call    ask_password
.asked:
        mov     byte [no_output], 0
        mov     byte [no_crc], 0
        mov     byte [decode_only], 0
        cmp     byte [opt_test], 0
        jne     .test
        mov     dx, outpath
        mov     ax, 4300h
        int     21h
        jc      .create
        test    cl, 10h
        jnz     .create                 ; a directory of that name: the create fails
        cmp     byte [opt_never], 0
        jne     .skip
        cmp     byte [opt_yes], 0
        jne     .over
        call    ask_overwrite
        cmp     al, 'N'
        je      .skip
.over:
        mov     dx, outpath
        mov     ax, 4301h
        xor     cx, cx
        int     21h
.create:
        call    create_output
        jnc     .go
        mov     si, msg_cannot_create
        call    puts
        mov     si, outpath
        call    puts
        mov     al, 1
        call    count_error
.skip:
        ; not extracted: in a solid archive the file is still decoded for the ones after it
        test    byte [main_flags], 08h
        jz      .ret
        cmp     byte [fh+25], '0'
        je      .ret
        mov     byte [decode_only], 1
        mov     byte [no_output], 1
        mov     byte [no_crc], 1
        mov     si, msg_skipping
        call    puts
        mov     si, name
        mov     cx, 56
        call    puts_pad
        jmp     .decode
.test:
        mov     byte [no_output], 1
        mov     si, msg_testing
        call    puts
        mov     si, name
        mov     cx, 56
        call    puts_pad
        jmp     .decode
.go:
        mov     si, msg_extracting
        call    puts
        mov     si, outpath
        mov     cx, 56
        call    puts_pad
.decode:
        mov     byte [encrypted], 0
        test    byte [fh+3], 04h
        jz      .plain
        call    set_password_keys
        mov     byte [encrypted], 1
.plain:
        mov     dword [crc], -1
        mov     eax, [fh+7]
        mov     [rem_packed], eax
        mov     eax, [fh+11]
        mov     [rem_unp], eax
        mov     eax, [cur_start]
        movzx   ecx, word [fh+5]
        add     eax, ecx
        call    seek_to
        cmp     byte [fh+25], '0'
        jne     .packed
        call    copy_stored
        jmp     .decoded
.packed:
        mov     al, [fh+3]
        and     al, 10h
        call    unpack20
.decoded:
        cmp     byte [abandon], 0
        jne     .abandoned
        cmp     byte [decode_only], 0
        jne     .close
        inc     word [nfiles]
        mov     eax, [crc]
        not     eax
        cmp     eax, [fh+16]
        jne     .crc_bad
        mov     si, msg_done
        call    puts
        jmp     .close
.crc_bad:
        cmp     byte [encrypted], 0
        je      .crc_plain
        mov     si, msg_crc_enc1
        call    puts
        mov     si, name
        call    puts
        mov     si, msg_crc_enc2
        call    puts
        jmp     .crc_count
.crc_plain:
        mov     si, msg_crlf_sp
        call    puts
        mov     si, name
        mov     cx, 15
        call    puts_pad
        mov     si, msg_crc_failed
        call    puts
.crc_count:
        mov     al, 3
        call    count_error
.close:
        mov     bx, [out_h]
        or      bx, bx
        jz      .ret
        mov     word [out_h], 0
        mov     cx, [fh+20]
        mov     dx, [fh+22]
        mov     ax, 5701h
        int     21h
        mov     ah, 3Eh
        int     21h
        movzx   cx, byte [attr]
        and     cl, 27h
        cmp     cl, 20h
        je      .ret
        mov     dx, outpath
        mov     ax, 4301h
        int     21h
.ret:
        ret
.abandoned:
        jmp     drop_output

; The output path: the destination and the stored name without drive, leading separators
; and "." or ".." parts, so that nothing is written outside the destination. CF when no
; name is left.
make_outpath:
        mov     si, dest
        mov     di, outpath
.d:
        lodsb
        or      al, al
        jz      .dd
        stosb
        jmp     .d
.dd:
        mov     [np_start], di
        mov     si, name
        cmp     byte [si], 0
        je      .sep
        cmp     byte [si+1], ':'
        jne     .sep
        add     si, 2
.sep:
        lodsb
        cmp     al, '\'
        je      .sep
        cmp     al, '/'
        je      .sep
        or      al, al
        jz      .end
        dec     si
        mov     bx, di
.cc:
        lodsb
        cmp     al, '\'
        je      .ce
        cmp     al, '/'
        je      .ce
        or      al, al
        jz      .ce
        stosb
        jmp     .cc
.ce:
        mov     cx, di
        sub     cx, bx
        cmp     cx, 2
        ja      .keep
        cmp     byte [bx], '.'
        jne     .keep
        cmp     cx, 1
        je      .drop
        cmp     byte [bx+1], '.'
        jne     .keep
.drop:
        mov     di, bx
        jmp     .next
.keep:
        mov     byte [di], '\'
        inc     di
.next:
        or      al, al
        jnz     .sep
.end:
        cmp     di, [np_start]
        je      .empty
        dec     di
        mov     byte [di], 0
        clc
        ret
.empty:
        stc
        ret

; Creates every directory on the output path (errors do not matter: most exist).
make_parents:
        pusha
        mov     si, outpath
.l:
        inc     si
        mov     al, [si]
        or      al, al
        jz      .done
        cmp     al, '\'
        jne     .l
        cmp     byte [si-1], ':'
        je      .l
        mov     byte [si], 0
        mov     dx, outpath
        mov     ah, 39h
        int     21h
        mov     byte [si], '\'
        jmp     .l
.done:
        popa
        ret

create_output:                          ; CF on failure
        mov     dx, outpath
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jnc     .ok
        call    make_parents
        mov     dx, outpath
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .r
.ok:
        mov     [out_h], ax
.r:
        ret

; "Overwrite?" Y, N or A (all); Q or Esc ends the program (255); the end of the input is
; N. AL: 'Y' or 'N'.
ask_overwrite:
        mov     si, msg_overwrite1
        call    puts
        mov     si, outpath
        call    puts
        mov     si, msg_overwrite2
        call    puts
.key:
        call    getkey
        jnc     .got
        mov     al, 'N'
.got:
        cmp     al, 27
        je      .quit
        and     al, 0DFh
        cmp     al, 'Q'
        je      .quit
        cmp     al, 'Y'
        je      .yes
        cmp     al, 'N'
        je      .no
        cmp     al, 'A'
        jne     .key
        mov     byte [opt_yes], 1
        call    putc
        mov     al, 'Y'
        ret
.yes:
.no:
        call    putc
        ret
.quit:
        mov     al, 255
        jmp     die

; Reads the password without echo up to Enter; Esc, an empty entry or the end of the input
; ends the program (255).
ask_password:
        mov     si, msg_password
        call    puts
        mov     di, password
        xor     cx, cx
.key:
        call    getkey
        jc      .quit
        cmp     al, 13
        je      .end
        cmp     al, 27
        je      .quit
        cmp     al, 8
        jne     .char
        jcxz    .key
        dec     di
        dec     cx
        jmp     .key
.char:
        cmp     al, ' '
        jb      .key
        cmp     cx, 126
        jae     .key
        stosb
        inc     cx
        jmp     .key
.end:
        mov     byte [di], 0
        jcxz    .quit
        ret
.quit:
        mov     al, 255
        jmp     die

; ---------------------------------------------------------------------------------------
; Data channels.

; Packed bytes of the current file into DS:DI, at most CX; AX delivered. Follows the file
; into the next volume and deciphers what it delivers.
read_packed:
        push    bx
        push    cx
        push    dx
        push    si
        push    di
        mov     si, di
        mov     word [rp_total], 0
.loop:
        cmp     byte [abandon], 0
        jne     .out
        mov     eax, [rem_packed]
        or      eax, eax
        jg      .pos
        xor     eax, eax
.pos:
        movzx   edx, cx
        cmp     eax, edx
        jbe     .n
        mov     eax, edx
.n:
        push    cx
        mov     cx, ax
        mov     dx, di
        mov     bx, [arc_h]
        mov     ah, 3Fh
        int     21h
        pop     cx
        jc      read_error
        add     [rp_total], ax
        add     di, ax
        sub     cx, ax
        movzx   eax, ax
        sub     [rem_packed], eax
        jnz     .out
        cmp     byte [cont_flag], 0
        je      .out
        jcxz    .out
        call    channel_next_volume
        jmp     .loop
.out:
        cmp     byte [encrypted], 0
        je      .ret
        mov     cx, [rp_total]
        add     cx, 15
        shr     cx, 4
        jcxz    .ret
.dec:
        call    decrypt_block
        add     si, 16
        loop    .dec
.ret:
        mov     ax, [rp_total]
        pop     di
        pop     si
        pop     dx
        pop     cx
        pop     bx
        ret

; The current file goes on in the next volume: open it and load its first file block.
channel_next_volume:
        pusha
        call    next_volume
        jc      .ret
.find:
        call    read_block
        jc      .lost
        cmp     byte [fh+2], 74h
        jne     .find
        mov     al, [fh+3]
        and     al, 2
        mov     [cont_flag], al
        mov     eax, [fh+7]
        mov     [rem_packed], eax
        mov     eax, [cur_start]
        movzx   ecx, word [fh+5]
        add     eax, ecx
        call    seek_to
        mov     si, msg_continued
        call    puts
        mov     si, name
        mov     cx, 56
        call    puts_pad
.ret:
        popa
        ret
.lost:
        mov     byte [abandon], 1
        mov     al, 1
        call    count_error
        jmp     .ret

; CX bytes at AX:SI of unpacked data: written unless testing, added to the CRC.
write_data:
        jcxz    .r
        pusha
        mov     gs, ax
        cmp     byte [no_output], 0
        jne     .crc
        push    ds
        mov     bx, [out_h]
        mov     dx, si
        mov     ds, ax
        mov     ah, 40h
        int     21h
        pop     ds
        jc      write_error
        cmp     ax, cx
        jne     write_error
.crc:
        cmp     byte [no_crc], 0
        jne     .done
        mov     edx, [crc]
        mov     ax, gs
        call    crc_block
        mov     [crc], edx
.done:
        popa
.r:
        ret

copy_stored:
.l:
        mov     di, inbuf
        mov     cx, INBUF_SIZE
        call    read_packed
        or      ax, ax
        jz      .done
        movzx   ecx, ax
        mov     eax, [rem_unp]
        or      eax, eax
        jg      .p
        xor     eax, eax
.p:
        cmp     ecx, eax
        jbe     .k
        mov     ecx, eax
.k:
        sub     [rem_unp], ecx
        mov     si, inbuf
        mov     ax, ds
        call    write_data
        jmp     .l
.done:
        ret

; ---------------------------------------------------------------------------------------
; CRC-32 (reflected polynomial 0EDB88320h).

build_crc_table:
        xor     bx, bx
.e:
        movzx   eax, bx
        shr     eax, 2
        mov     cx, 8
.b:
        shr     eax, 1
        jnc     .n
        xor     eax, 0EDB88320h
.n:
        loop    .b
        mov     [crctab+bx], eax
        add     bx, 4
        cmp     bx, 1024
        jb      .e
        ret

crc_block:                              ; EDX updated over CX bytes at AX:SI
        jcxz    .r
        push    ax
        push    bx
        push    cx
        push    si
        push    gs
        mov     gs, ax
.l:
        mov     al, [gs:si]
        inc     si
        xor     al, dl
        movzx   bx, al
        shl     bx, 2
        shr     edx, 8
        xor     edx, [crctab+bx]
        loop    .l
        pop     gs
        pop     si
        pop     cx
        pop     bx
        pop     ax
.r:
        ret

; ---------------------------------------------------------------------------------------
; 2.0 cipher: 16-byte blocks, 32 rounds, key feedback after every block.

set_password_keys:
        pushad
        mov     si, init_block_key
        mov     di, bkey
        mov     cx, 16
        rep     movsb
        mov     di, pwbuf
        mov     cx, 272
        xor     al, al
        rep     stosb
        mov     si, password
        mov     di, pwbuf
        xor     cx, cx
.cp:
        lodsb
        or      al, al
        jz      .cpd
        stosb
        inc     cx
        cmp     cx, 255
        jb      .cp
.cpd:
        mov     [pwlen], cx
        mov     si, init_subst
        mov     di, sbox
        mov     cx, 256
        rep     movsb
        mov     word [sj], 0
.j:
        xor     si, si
.i:
        cmp     si, [pwlen]
        jae     .jn
        mov     al, [pwbuf+si+1]
        add     al, [sj]
        movzx   bx, al
        shl     bx, 2
        mov     ch, [crctab+bx]         ; m2
        mov     al, [pwbuf+si]
        sub     al, [sj]
        movzx   bx, al
        shl     bx, 2
        mov     cl, [crctab+bx]         ; m1
        mov     dl, 1                   ; k
.w:
        cmp     cl, ch
        je      .in
        mov     ax, si
        add     al, cl
        add     al, dl
        movzx   di, al
        movzx   bx, cl
        mov     al, [sbox+bx]
        xchg    al, [sbox+di]
        mov     [sbox+bx], al
        inc     cl
        inc     dl
        jmp     .w
.in:
        add     si, 2
        jmp     .i
.jn:
        inc     word [sj]
        cmp     word [sj], 256
        jb      .j
        mov     si, pwbuf
        xor     cx, cx
.e:
        cmp     cx, [pwlen]
        jae     .done
        call    encrypt_block
        add     si, 16
        add     cx, 16
        jmp     .e
.done:
        popad
        ret

encrypt_block:                          ; SI: 16 bytes in place
        mov     byte [cdir], 0
        call    crypt_block
        jmp     key_feedback

decrypt_block:                          ; SI: 16 bytes in place
        pusha
        mov     di, ctsave
        mov     cx, 16
        rep     movsb
        popa
        mov     byte [cdir], 1
        call    crypt_block
        push    si
        mov     si, ctsave
        call    key_feedback
        pop     si
        ret

crypt_block:
        pushad
        mov     eax, [si]
        xor     eax, [bkey]
        mov     [ra], eax
        mov     eax, [si+4]
        xor     eax, [bkey+4]
        mov     [rb], eax
        mov     eax, [si+8]
        xor     eax, [bkey+8]
        mov     [rc], eax
        mov     eax, [si+12]
        xor     eax, [bkey+12]
        mov     [rd], eax
        xor     cx, cx
.r:
        mov     bx, cx
        cmp     byte [cdir], 0
        je      .f
        mov     bx, 31
        sub     bx, cx
.f:
        and     bx, 3
        shl     bx, 2
        mov     edi, [bkey+bx]
        mov     eax, [rd]
        rol     eax, 11
        add     eax, [rc]
        xor     eax, edi
        call    subst
        xor     eax, [ra]
        mov     [na], eax
        mov     eax, [rc]
        rol     eax, 17
        xor     eax, [rd]
        add     eax, edi
        call    subst
        xor     eax, [rb]
        mov     edx, [rc]
        mov     [ra], edx
        mov     edx, [rd]
        mov     [rb], edx
        mov     edx, [na]
        mov     [rc], edx
        mov     [rd], eax
        inc     cx
        cmp     cx, 32
        jb      .r
        mov     eax, [rc]
        xor     eax, [bkey]
        mov     [si], eax
        mov     eax, [rd]
        xor     eax, [bkey+4]
        mov     [si+4], eax
        mov     eax, [ra]
        xor     eax, [bkey+8]
        mov     [si+8], eax
        mov     eax, [rb]
        xor     eax, [bkey+12]
        mov     [si+12], eax
        popad
        ret

subst:                                  ; every byte of EAX through the substitution box
        push    bx
        movzx   bx, al
        mov     al, [sbox+bx]
        movzx   bx, ah
        mov     ah, [sbox+bx]
        rol     eax, 16
        movzx   bx, al
        mov     al, [sbox+bx]
        movzx   bx, ah
        mov     ah, [sbox+bx]
        rol     eax, 16
        pop     bx
        ret

key_feedback:                           ; SI: the 16 cipher-text bytes
        pushad
        xor     di, di
.l:
        movzx   bx, byte [si]
        inc     si
        shl     bx, 2
        mov     eax, [crctab+bx]
        mov     bx, di
        and     bx, 3
        shl     bx, 2
        xor     [bkey+bx], eax
        inc     di
        cmp     di, 16
        jb      .l
        popad
        ret

; ---------------------------------------------------------------------------------------
; Decoder of the 2.0 method, 64 KB window.

peek:                                   ; AX: the next 16 bits of the stream
        push    bx
        push    cx
        mov     bx, [in_pos]
        xor     eax, eax
        mov     ah, [inbuf+bx]
        mov     al, [inbuf+bx+1]
        shl     eax, 8
        mov     al, [inbuf+bx+2]
        mov     cl, 8
        sub     cl, [in_bit]
        shr     eax, cl
        pop     cx
        pop     bx
        ret

skip_bits:                              ; CL bits
        push    ax
        push    cx
        add     cl, [in_bit]
        movzx   ax, cl
        shr     ax, 3
        add     [in_pos], ax
        and     cl, 7
        mov     [in_bit], cl
        pop     cx
        pop     ax
        ret

field:                                  ; AX: a field of CL (0..16) bits
        or      cl, cl
        jz      .zero
        call    peek
        push    cx
        neg     cl
        add     cl, 16
        shr     ax, cl
        pop     cx
        jmp     skip_bits
.zero:
        xor     ax, ax
        ret

decode:                                 ; AX: a symbol of the table at SI
        push    bx
        push    cx
        push    dx
        call    peek
        and     al, 0FEh
        mov     dx, ax
        mov     bx, 2
.find:
        cmp     dx, [si+TAB_LIMIT+bx]
        jb      .got
        add     bx, 2
        cmp     bx, 30
        jb      .find
.got:
        mov     cx, bx
        shr     cx, 1
        call    skip_bits
        mov     ax, dx
        sub     ax, [si+TAB_LIMIT+bx-2]
        neg     cl
        add     cl, 16
        shr     ax, cl
        add     ax, [si+TAB_FIRST+bx]
        cmp     ax, [si+TAB_COUNT]
        jb      .ok
        xor     ax, ax
.ok:
        mov     bx, ax
        shl     bx, 1
        mov     ax, [si+TAB_LIST+bx]
        pop     dx
        pop     cx
        pop     bx
        ret

build_table:                            ; CX lengths at SI into the table at DI
        pusha
        push    di
        push    cx
        mov     di, bcount
        mov     cx, 16
        xor     ax, ax
        rep     stosw
        pop     cx
        pop     di
        push    si
        push    cx
        jcxz    .cdone
.cnt:
        lodsb
        and     al, 15
        movzx   bx, al
        shl     bx, 1
        inc     word [bcount+bx]
        loop    .cnt
.cdone:
        pop     cx
        pop     si
        mov     word [bcount], 0
        mov     word [di+TAB_LIMIT], 0
        mov     word [di+TAB_FIRST], 0
        mov     word [bpos], 0
        xor     edx, edx
        mov     bx, 2
.lev:
        movzx   eax, word [bcount+bx]
        add     edx, eax
        shl     edx, 1
        mov     eax, edx
        push    cx
        mov     cx, bx
        shr     cx, 1
        neg     cl
        add     cl, 15
        shl     eax, cl
        pop     cx
        cmp     eax, 0FFFFh
        jbe     .lok
        mov     eax, 0FFFFh
.lok:
        mov     [di+TAB_LIMIT+bx], ax
        mov     ax, [di+TAB_FIRST+bx-2]
        add     ax, [bcount+bx-2]
        mov     [di+TAB_FIRST+bx], ax
        mov     [bpos+bx], ax
        add     bx, 2
        cmp     bx, 32
        jb      .lev
        mov     [di+TAB_COUNT], cx
        xor     dx, dx
.place:
        cmp     dx, cx
        jae     .done
        lodsb
        and     al, 15
        jz      .nx
        movzx   bx, al
        shl     bx, 1
        mov     ax, [bpos+bx]
        inc     word [bpos+bx]
        mov     bx, ax
        shl     bx, 1
        mov     [di+TAB_LIST+bx], dx
.nx:
        inc     dx
        jmp     .place
.done:
        popa
        ret

; Keeps the last 32 bytes of the input buffer and reads behind them.
refill:
        pusha
        mov     si, inbuf+KEEP_FROM
        mov     di, inbuf
        mov     cx, INBUF_SIZE - KEEP_FROM
        rep     movsb
        sub     word [in_pos], KEEP_FROM
        mov     di, inbuf + INBUF_SIZE - KEEP_FROM
        mov     cx, KEEP_FROM
        call    read_packed
        mov     dx, [read_top]
        sub     dx, KEEP_FROM
        jns     .p
        xor     dx, dx
.p:
        add     dx, ax
        mov     [read_top], dx
        popa
        ret

read_tables:
        pusha
        cmp     word [in_pos], HEADER_REFILL
        jbe     .a
        call    refill
.a:
        call    peek
        mov     dx, ax
        shr     ax, 15
        mov     [audio], al
        test    dx, 4000h
        jnz     .keep
        mov     di, prevlen
        mov     cx, 1028/2
        xor     ax, ax
        rep     stosw
.keep:
        mov     cl, 2
        call    skip_bits
        mov     word [tsize], 374
        cmp     byte [audio], 0
        je      .lz
        mov     ax, dx
        shr     ax, 12
        and     ax, 3
        inc     ax
        mov     [channels], ax
        cmp     [cur_ch], ax
        jb      .chok
        mov     word [cur_ch], 0
.chok:
        mov     cl, 2
        call    skip_bits
        mov     bx, 257
        mul     bx
        mov     [tsize], ax
.lz:
        xor     bx, bx
.bl:
        mov     cl, 4
        call    field
        mov     [bl_lens+bx], al
        inc     bx
        cmp     bx, 19
        jb      .bl
        mov     si, bl_lens
        mov     di, tab_bl
        mov     cx, 19
        call    build_table
        xor     bx, bx
.len:
        cmp     bx, [tsize]
        jae     .lend
        cmp     word [in_pos], LENGTH_REFILL
        jbe     .b
        call    refill
.b:
        mov     si, tab_bl
        call    decode
        cmp     ax, 16
        jae     .run
        add     al, [prevlen+bx]
        and     al, 15
        mov     [prevlen+bx], al
        inc     bx
        jmp     .len
.run:
        jne     .zeros
        mov     cl, 2
        call    field
        add     ax, 3
        mov     cx, ax
        xor     al, al
        or      bx, bx
        jz      .r1
        mov     al, [prevlen+bx-1]
.r1:
        cmp     bx, [tsize]
        jae     .len
        mov     [prevlen+bx], al
        inc     bx
        loop    .r1
        jmp     .len
.zeros:
        cmp     ax, 17
        jne     .z18
        mov     cl, 3
        call    field
        add     ax, 3
        jmp     .zfill
.z18:
        mov     cl, 7
        call    field
        add     ax, 11
.zfill:
        mov     cx, ax
.z1:
        cmp     bx, [tsize]
        jae     .len
        mov     byte [prevlen+bx], 0
        inc     bx
        loop    .z1
        jmp     .len
.lend:
        cmp     byte [audio], 0
        je      .buildlz
        xor     dx, dx
        mov     si, prevlen
        mov     di, tab_aud
.ab:
        cmp     dx, [channels]
        jae     .done
        mov     cx, 257
        call    build_table
        add     si, 257
        add     di, TAB_AUD_SIZE
        inc     dx
        jmp     .ab
.buildlz:
        mov     si, prevlen
        mov     di, tab_main
        mov     cx, 298
        call    build_table
        mov     si, prevlen+298
        mov     di, tab_dist
        mov     cx, 48
        call    build_table
        mov     si, prevlen+346
        mov     di, tab_rep
        mov     cx, 28
        call    build_table
.done:
        popa
        ret

; Decoder state of a fresh (not solid) stream, and a zeroed window.
clear_state:
        pusha
        mov     di, st_begin
        mov     cx, st_end - st_begin
        xor     al, al
        rep     stosb
        push    es
        mov     es, [win_seg]
        xor     di, di
        mov     cx, 8000h
        xor     ax, ax
        rep     stosw
        pop     es
        popa
        ret

; Hands the bytes from the flush position up to the write position to the output.
flush:
        pusha
        mov     si, [fp]
        mov     cx, [wp]
        cmp     si, cx
        je      .done
        jb      .one
        push    cx
        mov     cx, si
        neg     cx
        mov     ax, [win_seg]
        call    write_data
        pop     cx
        xor     si, si
        mov     ax, [win_seg]
        call    write_data
        jmp     .set
.one:
        sub     cx, si
        mov     ax, [win_seg]
        call    write_data
.set:
        mov     ax, [wp]
        mov     [fp], ax
.done:
        popa
        ret

audio_table:                            ; SI: the table of the current channel
        mov     si, [cur_ch]
        imul    si, si, TAB_AUD_SIZE
        add     si, tab_aud
        ret

; Decodes the current file's packed data; AL non-zero continues the solid stream.
unpack20:
        mov     [usolid], al
        or      al, al
        jnz     .solid
        call    clear_state
.solid:
        mov     word [in_pos], 0
        mov     byte [in_bit], 0
        mov     word [idle], 0
        mov     di, inbuf
        mov     cx, INBUF_SIZE
        call    read_packed
        mov     [read_top], ax
        cmp     byte [usolid], 0
        jne     .s2
        call    read_tables
.s2:
        mov     eax, [rem_unp]
        dec     eax
        mov     [rcount], eax
.loop:
        cmp     dword [rcount], 0
        jl      .end
        cmp     word [in_pos], STEP_REFILL
        jbe     .nr
        call    refill
.nr:
        mov     ax, [fp]
        sub     ax, [wp]
        jz      .nf
        cmp     ax, FLUSH_ROOM
        jae     .nf
        call    flush
.nf:
        cmp     word [idle], IDLE_LIMIT
        jb      .go
        mov     ax, [in_pos]
        cmp     ax, [read_top]
        jge     .final
.go:
        cmp     byte [audio], 0
        jne     .audio
        mov     si, tab_main
        call    decode
        cmp     ax, 256
        jb      .lit
        je      .replast
        cmp     ax, 261
        jb      .olddist
        cmp     ax, 269
        jb      .short
        je      .newtab
        sub     ax, 270
        mov     bx, ax
        mov     cl, [len_extra+bx]
        call    field
        shl     bx, 1
        add     ax, [len_base+bx]
        add     ax, 3
        mov     [mlen], ax
        mov     si, tab_dist
        call    decode
        mov     bx, ax
        mov     cl, [dist_extra+bx]
        call    field
        movzx   eax, ax
        shl     bx, 2
        add     eax, [dist_base+bx]
        inc     eax
        mov     [mdist], ax             ; 16-bit distances
        cmp     ax, 8192
        jb      .match
        inc     word [mlen]
        jmp     .match
.replast:
        mov     ax, [last_len]
        mov     [mlen], ax
        mov     ax, [last_dist]
        mov     [mdist], ax
        jmp     .match
.olddist:
        sub     ax, 256
        mov     bx, [ring_cnt]
        sub     bx, ax
        and     bx, 3
        shl     bx, 1
        mov     ax, [ring+bx]
        mov     [mdist], ax
        mov     si, tab_rep
        call    decode
        mov     bx, ax
        mov     cl, [len_extra+bx]
        call    field
        shl     bx, 1
        add     ax, [len_base+bx]
        add     ax, 2
        mov     [mlen], ax
        mov     ax, [mdist]
        cmp     ax, 257
        jb      .match
        inc     word [mlen]
        cmp     ax, 8192
        jb      .match
        inc     word [mlen]
        jmp     .match
.short:
        sub     ax, 261
        mov     bx, ax
        mov     cl, [sd_extra+bx]
        call    field
        shl     bx, 1
        add     ax, [sd_base+bx]
        inc     ax
        mov     [mdist], ax
        mov     word [mlen], 2
.match:
        mov     bx, [ring_cnt]
        and     bx, 3
        shl     bx, 1
        mov     ax, [mdist]
        mov     [ring+bx], ax
        inc     word [ring_cnt]
        mov     [last_dist], ax
        mov     cx, [mlen]
        mov     [last_len], cx
        movzx   ecx, cx
        sub     [rcount], ecx
        jcxz    .idle_step
        mov     di, [wp]
        mov     si, di
        sub     si, ax
.cp:
        mov     al, [fs:si]
        mov     [fs:di], al
        inc     si
        inc     di
        loop    .cp
        mov     [wp], di
        mov     word [idle], 0
        jmp     .loop
.lit:
        mov     di, [wp]
        mov     [fs:di], al
        inc     di
        mov     [wp], di
        dec     dword [rcount]
        mov     word [idle], 0
        jmp     .loop
.newtab:
        call    read_tables
.idle_step:
        inc     word [idle]
        jmp     .loop
.audio:
        call    audio_table
        call    decode
        cmp     ax, 256
        je      .newtab
        mov     bx, [cur_ch]
        imul    bx, bx, CH_SIZE
        add     bx, chans
        call    predict
        mov     di, [wp]
        mov     [fs:di], al
        inc     di
        mov     [wp], di
        mov     ax, [cur_ch]
        inc     ax
        cmp     ax, [channels]
        jb      .ch
        xor     ax, ax
.ch:
        mov     [cur_ch], ax
        dec     dword [rcount]
        mov     word [idle], 0
        jmp     .loop
.end:
        ; a table switch written as the last symbol belongs to the next file of a solid stream
        mov     ax, [in_pos]
        add     ax, 5
        cmp     ax, [read_top]
        jg      .final
        cmp     byte [audio], 0
        jne     .la
        mov     si, tab_main
        call    decode
        cmp     ax, 269
        jne     .final
        call    read_tables
        jmp     .final
.la:
        call    audio_table
        call    decode
        cmp     ax, 256
        jne     .final
        call    read_tables
.final:
        jmp     flush

abs_ax:
        cwd
        xor     ax, dx
        sub     ax, dx
        ret

%macro ERRPAIR 2                        ; %1 the value, %2 the offset of the pair of sums
        mov     cx, %1
        mov     ax, si
        sub     ax, cx
        call    abs_ax
        add     [bx+CH_ERR+%2], ax
        mov     ax, si
        add     ax, cx
        call    abs_ax
        add     [bx+CH_ERR+%2+2], ax
%endmacro

; Audio predictor of the channel at BX for the delta in AL; AL: the byte.
predict:
        push    cx
        push    dx
        push    si
        push    di
        movzx   di, al
        inc     word [bx+CH_BC]
        mov     ax, [bx+CH_PD3]
        mov     [bx+CH_PD4], ax
        mov     ax, [bx+CH_PD2]
        mov     [bx+CH_PD3], ax
        mov     ax, [bx+CH_PDL]
        sub     ax, [bx+CH_PD1]
        mov     [bx+CH_PD2], ax
        mov     ax, [bx+CH_PDL]
        mov     [bx+CH_PD1], ax
        mov     si, [bx+CH_PB]
        shl     si, 3
        mov     ax, [bx+CH_W1]
        imul    word [bx+CH_PD1]
        add     si, ax
        mov     ax, [bx+CH_W2]
        imul    word [bx+CH_PD2]
        add     si, ax
        mov     ax, [bx+CH_W3]
        imul    word [bx+CH_PD3]
        add     si, ax
        mov     ax, [bx+CH_W4]
        imul    word [bx+CH_PD4]
        add     si, ax
        mov     ax, [bx+CH_W5]
        imul    word [cd]
        add     si, ax
        sar     si, 3
        mov     ax, si
        sub     ax, di
        mov     [p_out], al
        mov     ax, di
        cbw
        shl     ax, 3
        mov     si, ax                  ; d
        call    abs_ax
        add     [bx+CH_ERR], ax
        ERRPAIR [bx+CH_PD1], 2
        ERRPAIR [bx+CH_PD2], 6
        ERRPAIR [bx+CH_PD3], 10
        ERRPAIR [bx+CH_PD4], 14
        ERRPAIR [cd], 18
        mov     al, [p_out]
        sub     al, [bx+CH_PB]
        cbw
        mov     [bx+CH_PDL], ax
        mov     [cd], ax
        mov     al, [p_out]
        xor     ah, ah
        mov     [bx+CH_PB], ax
        test    byte [bx+CH_BC], 31
        jnz     .done
        mov     dx, [bx+CH_ERR]
        xor     cx, cx
        mov     di, 2
.f:
        mov     ax, [bx+CH_ERR+di]
        cmp     ax, dx
        jae     .nb
        mov     dx, ax
        mov     cx, di
.nb:
        add     di, 2
        cmp     di, 22
        jb      .f
        lea     di, [bx+CH_ERR]
        push    cx
        mov     cx, 11
        xor     ax, ax
        rep     stosw
        pop     cx
        shr     cx, 1
        jcxz    .done
        mov     di, cx
        dec     di
        shr     di, 1
        shl     di, 1
        test    cl, 1
        jz      .inc
        cmp     word [bx+di], -16
        jl      .done
        dec     word [bx+di]
        jmp     .done
.inc:
        cmp     word [bx+di], 16
        jge     .done
        inc     word [bx+di]
.done:
        mov     al, [p_out]
        pop     di
        pop     si
        pop     dx
        pop     cx
        ret

; ---------------------------------------------------------------------------------------
; Tables of the format.

len_base        dw      0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56
                dw      64, 80, 96, 112, 128, 160, 192, 224
len_extra       db      0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4
                db      5, 5, 5, 5
dist_base       dd      0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384
                dd      512, 768, 1024, 1536, 2048, 3072, 4096, 6144, 8192, 12288, 16384
                dd      24576, 32768, 49152, 65536, 98304, 131072, 196608, 262144, 327680
                dd      393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968
                dd      917504, 983040
dist_extra      db      0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9
                db      10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15
                times 14 db 16
sd_base         dw      0, 4, 8, 16, 32, 64, 128, 192
sd_extra        db      2, 2, 3, 4, 5, 6, 6, 6

; Constants of the 2.0 cipher.
init_block_key  dd      6A09E667h, 0BB67AE85h, 3C6EF372h, 0A54FF53Ah
init_subst:
        db       23, 143,  28, 131, 123,  85, 162, 110,  15, 250, 191, 244, 195,  21, 220,  59
        db       65, 173, 165,  25,  77, 177,  11, 118, 147, 188, 106, 236,   6, 241,  43,  35
        db       32,  90, 185,  19, 202, 187, 232,  60, 229, 157, 179, 122,  87,  17, 174, 208
        db       40, 124, 119,  71, 141, 214, 145, 135,  89, 182,  81, 200,  14, 142,  46,  62
        db        8,  79, 155, 183,  56, 249, 254, 108,   3,  36, 121, 186, 102, 211,  10, 133
        db      238, 153, 207, 109, 243,  80,   5,  73,  48, 114, 100, 148, 253, 210,  63, 194
        db      223, 181,  61,  50,  27, 190,  39, 227, 169,  37, 201, 215,  66, 213, 246,  70
        db       57,  82, 136,  92, 231, 219, 209, 203, 226,  55,  30,  47,  74,  42,  53, 196
        db      180, 129,  34,  12, 178, 156,  45,  76, 205, 204, 255, 167, 239,  95, 127,   0
        db      198,  31,  75,  91, 222,  49, 233,  38, 105, 163,  44, 224, 252, 237, 151, 221
        db      217,  22, 193, 111,  20, 230, 130, 146, 144, 160,  98, 168, 189,  68, 247, 197
        db       93,  72, 248, 149, 199, 138,  67,  58,   9, 150, 206, 134,  13,  83, 170,  99
        db       24,   1,  52, 120,  69, 117, 172, 240, 184,  18, 212,  54,  33, 112,  96, 158
        db       29, 103, 126, 152,  26, 234,  88, 137, 192,  41, 154,   2, 242,   7,  78, 171
        db      113, 216,  64, 166, 132, 235, 128, 101, 116, 228, 115, 175,  97, 159,   4, 125
        db       51,  94, 225, 107,  16, 251, 164, 245,  86,  84, 104, 139, 218, 140, 176, 161

; ---------------------------------------------------------------------------------------
; Messages (GB2312 after conversion).

msg_crlf                db      13, 10, 0
msg_crlf_sp             db      13, 10, ' ', 0
msg_cpu                 db      13, 10, ' 本程序需要 80386 或更高的处理器', 13, 10, 0
msg_usage               db      13, 10, ' VEX 自解压缩包   用法: 程序名 [-t] [-y] [-o-] [-o+] [-p<密码>] [<目标目录>\]'
                        db      13, 10, '   -t  测试文件   -y  覆盖全部文件   -o-  不覆盖已有文件   -p  设置密码', 0
msg_break               db      13, 10, ' 用户中断', 0
msg_cannot_open         db      13, 10, ' 程序无法打开 ', 0
msg_bad_archive         db      13, 10, ' 错误压缩包  ', 0
msg_main_damaged        db      13, 10, ' 压缩包的文件头被损坏!', 0
msg_read_error          db      13, 10, ' 磁盘读错误', 0
msg_write_error         db      13, 10, ' 磁盘写错误 ', 0
msg_extracting_from     db      13, 10, ' 正在解压文件,从 ', 0
msg_testing_archive     db      13, 10, ' 正在测试压缩包: ', 0
msg_extracting          db      13, 10, ' 正在解压缩  ', 0
msg_testing             db      13, 10, ' 正在测试    ', 0
msg_skipping            db      13, 10, ' 忽略文件    ', 0
msg_creating            db      13, 10, ' 正在创建    ', 0
msg_continued           db      13, 10, '     ...     ', 0
msg_done                db      ' 完', 0
msg_ok                  db      ' Ok', 0
msg_no_dir              db      13, 10, ' 无法创建指定的子目录,为  ', 0
msg_cannot_create       db      13, 10, ' 无法进行创建: ', 0
msg_no_volume           db      13, 10, ' 无法发现分卷压缩包 ', 0
msg_unknown_method      db      ': 用不知道的方法', 0
msg_header_damaged      db      ': 文件头信息已被破坏', 0
msg_crc_failed          db      ' : CRC 失败了', 0
msg_crc_enc1            db      13, 10, ' 被加密了的文件:  CRC 检验失败在 ', 0
msg_crc_enc2            db      ' (是不是密码不正确呀?)', 0
msg_overwrite1          db      13, 10, ' 覆盖文件  ', 0
msg_overwrite2          db      ' ? [是(Y)/不(N)/全(A)/退出(Q)] ', 0
msg_password            db      13, 10, ' 请输入密码   : ', 0
msg_no_files            db      13, 10, ' 没有文件', 0
msg_all_ok              db      13, 10, ' 全通过', 0
msg_errors              db      13, 10, ' 总共发现错误: ', 0

        align   16
image_end:
IMAGE_SIZE      equ     image_end - image_start

; ---------------------------------------------------------------------------------------
; Zeroed data (not in the file).

absolute image_end
bss_start:
psp_seg         resw    1
win_seg         resw    1
arc_h           resw    1
out_h           resw    1
exit_status     resb    1
opt_test        resb    1
opt_yes         resb    1
opt_never       resb    1
main_flags      resb    1
cont_flag       resb    1
abandon         resb    1
dict            resb    1
attr            resb    1
is_dir          resb    1
no_output       resb    1
no_crc          resb    1
decode_only     resb    1
encrypted       resb    1
usolid          resb    1
audio           resb    1
in_bit          resb    1
cdir            resb    1
chbuf           resb    1
keybuf          resb    1
hdr_bad         resb    1
p_out           resb    1
                alignb  4
errors          resw    1
nfiles          resw    1
ndirs           resw    1
name_len        resw    1
np_start        resw    1
rp_total        resw    1
pwlen           resw    1
sj              resw    1
in_pos          resw    1
read_top        resw    1
idle            resw    1
tsize           resw    1
channels        resw    1
mlen            resw    1
mdist           resw    1
                alignb  4
vol_start       resd    1
blk_pos         resd    1
cur_start       resd    1
rem_packed      resd    1
rem_unp         resd    1
crc             resd    1
rcount          resd    1
ra              resd    1
rb              resd    1
rc              resd    1
rd              resd    1
na              resd    1
bkey            resd    4
ctsave          resb    16
sbox            resb    256
pwbuf           resb    272
crctab          resd    256
cmdline         resb    130
password        resb    128
dest            resb    80
arcname         resb    130
name            resb    82
outpath         resb    200
iobuf           resb    32
fh              resb    32
mh              resb    20
bcount          resw    16
bpos            resw    16
bl_lens         resb    20
                alignb  2
st_begin:
wp              resw    1
fp              resw    1
ring            resw    4
ring_cnt        resw    1
last_len        resw    1
last_dist       resw    1
cur_ch          resw    1
cd              resw    1
chans           resb    4*CH_SIZE
prevlen         resb    1028
st_end:
                alignb  2
tab_main        resb    TAB_LIST + 2*298
tab_dist        resb    TAB_LIST + 2*48
tab_rep         resb    TAB_LIST + 2*28
tab_bl          resb    TAB_LIST + 2*19
tab_aud         resb    4*TAB_AUD_SIZE
inbuf           resb    INBUF_SIZE + 48
bss_end:
