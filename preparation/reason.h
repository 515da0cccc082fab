// Why a preparation or an operation refused its input or failed, as a value beside the words it
// says. The DOS front shows the words; the modern fronts word their own messages from the reason,
// so that no front ever has to read a message to learn what happened. It lives here, the lowest
// layer that both the preparations and the operations (which call them) see: the platform layer
// below knows nothing of images, pictures or slots.
#pragma once

enum class Reason {
    none,
    file_missing,         // a file to read is not there or cannot be read
    picture_colours,      // a BMP picture has neither 16 nor 256 colours
    picture_size,         // a BMP picture's size is not supported
    picture_unusable,     // a picture cannot be read or used (its words say why)
    member_file_damaged,  // a member file to be copied into the image as it is is not sound
    not_option_rom,       // the file of a slot kind does not start with 55 AA
    isa_sum_not_zero,     // the bytes of an ISA ROM do not sum to 0
    no_free_slot,         // every slot of the kind holds another ROM
    same_rom_present,     // the same ISA ROM is in the image already
    no_chain_end,         // the chain does not end in free space: there is nowhere to add
    no_room,              // the member does not fit before the end of the compressed area
    damaged_member,       // a member cannot be expanded
    too_large,            // a member claims more bytes than the image can use
    not_found,            // no member of the kind is in the image
    no_slot_chosen,       // several slots hold members of the kind and none was chosen
    unusable_file_name,   // the name to extract to is no usable file name, or a file the run uses
    cannot_write,         // a file could not be written
    no_bootblock_area,    // the image has no boot-block VGA area
    layout_would_change,  // placed, the ROM would be found as the image's boot-block marker
    not_stored_bitmap,    // the bytes do not start as a stored bitmap does
    empty_canvas,         // a stored bitmap's canvas is empty
    canvas_too_large,     // a stored bitmap is too large for a BMP file
    no_palette,           // no palette block follows a stored bitmap's pixel rows
};
