//! The C ABI that `www/sound_binding.js` calls when the crate runs as WebAssembly.
//!
//! Tables live in a slot list and JavaScript holds slot numbers, never pointers: a handle freed
//! twice or made up gets the "no such table" status instead of touching freed memory. A freed
//! slot is reused by a later parse, so the JavaScript side forgets a handle once it frees it.
//! Values come back through a `u32` out-pointer so that the return value can carry the
//! status. The module has one thread, so the thread-locals below are its whole state.
//!
//! Status codes: `OK`, `ABSENT` (`resolve_sound` only: the event has no wave) and `NO_TABLE`.

use crate::SoundTable;
use std::alloc::{alloc, dealloc, Layout};
use std::cell::RefCell;
use std::ptr::NonNull;

const OK: i32 = 0;
const ABSENT: i32 = 1;
const NO_TABLE: i32 = -1;

struct Slot {
    table: SoundTable,
    /// Ascending, so that JavaScript can list events by index in a stable order.
    events: Vec<u32>,
}

thread_local! {
    static SLOTS: RefCell<Vec<Option<Slot>>> = const { RefCell::new(Vec::new()) };
    static LAST_ERROR: RefCell<String> = const { RefCell::new(String::new()) };
}

fn with_slot<R>(handle: u32, f: impl FnOnce(&Slot) -> R) -> Option<R> {
    let index = usize::try_from(handle).ok()?.checked_sub(1)?;
    SLOTS.with(|slots| slots.borrow().get(index)?.as_ref().map(f))
}

/// Turns a lookup into a status, writing the value through `out` when there is one; unaligned
/// writes are allowed so that any scratch offset works.
///
/// # Safety
/// `out` is null or the address of 4 writable bytes.
unsafe fn answer(found: Option<Option<u32>>, out: *mut u32) -> i32 {
    match found {
        Some(Some(value)) => {
            if !out.is_null() {
                out.write_unaligned(value);
            }
            OK
        }
        Some(None) => ABSENT,
        None => NO_TABLE,
    }
}

/// Reserves `len` bytes for JavaScript to fill; give them back with `ondrelmoor_web_dealloc`.
/// Null when the allocator refuses, so that JavaScript can report it instead of trapping.
#[no_mangle]
pub extern "C" fn ondrelmoor_web_alloc(len: usize) -> *mut u8 {
    match Layout::array::<u8>(len) {
        Ok(_) if len == 0 => NonNull::dangling().as_ptr(),
        // SAFETY: the layout has a non-zero size.
        Ok(layout) => unsafe { alloc(layout) },
        Err(_) => std::ptr::null_mut(),
    }
}

/// # Safety
/// `ptr` and `len` must come from one `ondrelmoor_web_alloc` call not yet given back.
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_dealloc(ptr: *mut u8, len: usize) {
    if ptr.is_null() || len == 0 {
        return; // the dangling pointer of an empty allocation
    }
    if let Ok(layout) = Layout::array::<u8>(len) {
        dealloc(ptr, layout);
    }
}

/// Parses `len` bytes at `ptr` into a new table and answers its handle (never 0). On failure
/// answers 0 and keeps the message for `ondrelmoor_web_error_ptr`/`_len`.
///
/// # Safety
/// `ptr` must point to `len` readable bytes (or be null with `len` 0).
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_sound_table_parse(ptr: *const u8, len: usize) -> u32 {
    let bytes: &[u8] = if ptr.is_null() || len == 0 {
        &[]
    } else {
        std::slice::from_raw_parts(ptr, len)
    };
    let table = match SoundTable::unpack(bytes) {
        Ok(table) => table,
        Err(err) => {
            LAST_ERROR.with(|message| *message.borrow_mut() = err.to_string());
            return 0;
        }
    };
    let mut events: Vec<u32> = table.sounds.keys().copied().collect();
    events.sort_unstable();
    let slot = Some(Slot { table, events });

    SLOTS.with(|slots| {
        let mut slots = slots.borrow_mut();
        let index = match slots.iter().position(Option::is_none) {
            Some(free) => {
                slots[free] = slot;
                free
            }
            None => {
                slots.push(slot);
                slots.len() - 1
            }
        };
        // More tables than a u32 can number cannot fit in a 32-bit address space.
        u32::try_from(index + 1).unwrap_or(0)
    })
}

/// Address of the UTF-8 message of the latest failed parse; valid until the next parse.
#[no_mangle]
pub extern "C" fn ondrelmoor_web_error_ptr() -> *const u8 {
    LAST_ERROR.with(|message| message.borrow().as_ptr())
}

#[no_mangle]
pub extern "C" fn ondrelmoor_web_error_len() -> usize {
    LAST_ERROR.with(|message| message.borrow().len())
}

/// Releases a table; its handle answers `NO_TABLE` until a later parse takes the slot.
#[no_mangle]
pub extern "C" fn ondrelmoor_web_sound_table_free(handle: u32) -> i32 {
    let taken = usize::try_from(handle)
        .ok()
        .and_then(|handle| handle.checked_sub(1))
        .and_then(|index| SLOTS.with(|slots| slots.borrow_mut().get_mut(index)?.take()));
    if taken.is_some() {
        OK
    } else {
        NO_TABLE
    }
}

/// # Safety
/// `out` is null or the address of 4 writable bytes.
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_sound_table_id(handle: u32, out: *mut u32) -> i32 {
    answer(with_slot(handle, |slot| Some(slot.table.id)), out)
}

/// # Safety
/// `out` is null or the address of 4 writable bytes.
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_sound_table_event_count(handle: u32, out: *mut u32) -> i32 {
    // usize is 32 bits wide on this target, so the conversion always succeeds.
    answer(
        with_slot(handle, |slot| u32::try_from(slot.events.len()).ok()),
        out,
    )
}

/// The `index`-th event in ascending order; `ABSENT` past the last one.
///
/// # Safety
/// `out` is null or the address of 4 writable bytes.
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_sound_table_event_at(
    handle: u32,
    index: u32,
    out: *mut u32,
) -> i32 {
    let event = with_slot(handle, |slot| {
        slot.events.get(usize::try_from(index).ok()?).copied()
    });
    answer(event, out)
}

/// `OK` with the wave id written, `ABSENT` when the event has no wave.
///
/// # Safety
/// `out` is null or the address of 4 writable bytes.
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_sound_table_resolve_sound(
    handle: u32,
    event: u32,
    out: *mut u32,
) -> i32 {
    answer(
        with_slot(handle, |slot| slot.table.resolve_sound(event)),
        out,
    )
}

/// `OK` with the wave id written, 0 meaning no wave.
///
/// # Safety
/// `out` is null or the address of 4 writable bytes.
#[no_mangle]
pub unsafe extern "C" fn ondrelmoor_web_sound_table_resolve_sound_first(
    handle: u32,
    event: u32,
    out: *mut u32,
) -> i32 {
    let wave = with_slot(handle, |slot| Some(slot.table.resolve_sound_first(event)));
    answer(wave, out)
}
