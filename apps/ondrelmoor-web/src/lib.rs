//! Web binding of the `ondrelmoor_dat` archive reader: sound tables.
//!
//! This crate is compiled to WebAssembly and its API is exposed to JavaScript under camel-case
//! names: `SoundTable::unpack` is `unpack`, `SoundTable::resolve_sound_first` is
//! `resolveSoundFirst`. The glue is written by hand (`www/sound_binding.js` over the C ABI in
//! `src/wasm.rs`), which keeps the crate free of dependencies, buildable offline and within
//! Rust 1.63, the toolchain of the WebAssembly build (`build-wasm.sh`).
//!
//! The answers must be the native library's, table for table. Both sides run the shared cases
//! in `testdata/sound_table_vectors.txt`, and the native build additionally reads this file and
//! checks that the resolver below still looks the event up in `sounds`, takes the first entry
//! and answers its `wave_did`. Keep that function's body in that shape.

mod error;
mod reader;
#[cfg(target_arch = "wasm32")]
mod wasm;

pub use error::UnpackError;

use reader::Reader;
use std::collections::HashMap;

/// One candidate wave for a sound event. The weights are kept as read but play no part in
/// resolution, which is deterministic.
#[derive(Debug, Clone, Copy, PartialEq)]
pub struct SoundEntry {
    /// File id of a wave record; 0 means no wave.
    pub wave_did: u32,
    pub priority: f32,
    pub probability: f32,
    pub volume: f32,
}

/// The entries of one sound event, in file order, and the value that follows them.
#[derive(Debug, Clone, PartialEq)]
pub struct SoundData {
    pub entries: Vec<SoundEntry>,
    pub unknown: i32,
}

/// The three values of a hash record; kept only so that the table is complete.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub struct SoundHashData {
    pub value0: u32,
    pub value1: u32,
    pub value2: u32,
}

/// A parsed sound table record: which waves may play each sound event.
#[derive(Debug, Clone, PartialEq)]
pub struct SoundTable {
    pub id: u32,
    pub hash_key: i32,
    pub hashes: HashMap<u32, SoundHashData>,
    pub sounds: HashMap<u32, SoundData>,
}

const HASH_RECORD_LEN: usize = 16;
/// Event, entry count and `unknown`, for a record without entries.
const MIN_SOUND_RECORD_LEN: usize = 12;
const ENTRY_LEN: usize = 16;

impl SoundTable {
    /// Wave id that plays `sound_enum`, 0 meaning no wave (JavaScript: `resolveSoundFirst`).
    ///
    /// Always the first entry listed for the event; when that entry has no wave the answer is
    /// 0 and later entries are not tried, exactly as the native resolver does.
    pub fn resolve_sound_first(&self, sound_enum: u32) -> u32 {
        let sound = self.sounds.get(&sound_enum);
        let first = sound.and_then(|sound| sound.entries.first());
        first.map_or(0, |entry| entry.wave_did)
    }

    /// The same answer as an option: `None` where the other flavour gives 0.
    pub fn resolve_sound(&self, sound_enum: u32) -> Option<u32> {
        Some(self.resolve_sound_first(sound_enum)).filter(|&wave| wave != 0)
    }

    /// Parses a (decompressed) sound table record.
    ///
    /// Fails if any field runs past the end of `bytes`; bytes after the last sound record are
    /// ignored. A repeated hash key or sound event replaces the earlier record.
    pub fn unpack(bytes: &[u8]) -> Result<SoundTable, UnpackError> {
        let mut reader = Reader::new(bytes);
        let id = reader.u32()?;
        let hash_key = reader.i32()?;

        let hash_count = non_negative(reader.i32()?);
        let mut hashes = HashMap::with_capacity(reader.capacity_for(hash_count, HASH_RECORD_LEN));
        for _ in 0..hash_count {
            let key = reader.u32()?;
            let values = SoundHashData {
                value0: reader.u32()?,
                value1: reader.u32()?,
                value2: reader.u32()?,
            };
            hashes.insert(key, values);
        }

        let sound_count = non_negative(reader.i32()?);
        let mut sounds =
            HashMap::with_capacity(reader.capacity_for(sound_count, MIN_SOUND_RECORD_LEN));
        for _ in 0..sound_count {
            let event = reader.u32()?;
            let sound = read_sound_data(&mut reader)?;
            sounds.insert(event, sound);
        }

        Ok(SoundTable {
            id,
            hash_key,
            hashes,
            sounds,
        })
    }
}

/// The record's signed counts mean "none" when zero or negative.
fn non_negative(count: i32) -> u32 {
    u32::try_from(count).unwrap_or(0)
}

fn read_sound_data(reader: &mut Reader<'_>) -> Result<SoundData, UnpackError> {
    let entry_count = reader.u32()?;
    let mut entries = Vec::with_capacity(reader.capacity_for(entry_count, ENTRY_LEN));
    for _ in 0..entry_count {
        entries.push(SoundEntry {
            wave_did: reader.u32()?,
            priority: reader.f32()?,
            probability: reader.f32()?,
            volume: reader.f32()?,
        });
    }
    let unknown = reader.i32()?;
    Ok(SoundData { entries, unknown })
}

#[cfg(test)]
mod tests {
    use super::*;

    fn le(words: &[u32]) -> Vec<u8> {
        words.iter().flat_map(|word| word.to_le_bytes()).collect()
    }

    // Resolution only ever looks at the first wave id, so the vector file cannot see whether
    // the other fields survive parsing; this fixture does.
    #[test]
    #[rustfmt::skip]
    fn unpack_keeps_every_field() {
        let bytes = le(&[
            0x2000_0042,
            (-5i32) as u32,
            3,
            // hash records; key 7 repeats and its later values win
            7, 1, 2, 3,
            9, 4, 5, 6,
            7, 10, 11, 12,
            2,
            // event 0x58 with two entries; the second entry's weights include a NaN payload
            0x58, 2,
            0x0A00_0262, 1.0f32.to_bits(), 0.5f32.to_bits(), 0.75f32.to_bits(),
            0x0A00_0274, 0x7FC0_1234, (-2.5f32).to_bits(), 0,
            (-7i32) as u32,
            // event 0x20 with no entries is still stored
            0x20, 0,
            0x8000_0000,
        ]);

        let table = SoundTable::unpack(&bytes).expect("fixture is well formed");

        assert_eq!(table.id, 0x2000_0042);
        assert_eq!(table.hash_key, -5);
        assert_eq!(table.hashes.len(), 2);
        assert_eq!(
            table.hashes[&7],
            SoundHashData { value0: 10, value1: 11, value2: 12 }
        );
        assert_eq!(
            table.hashes[&9],
            SoundHashData { value0: 4, value1: 5, value2: 6 }
        );

        assert_eq!(table.sounds.len(), 2);
        let sound = &table.sounds[&0x58];
        assert_eq!(sound.unknown, -7);
        let fields: Vec<[u32; 4]> = sound
            .entries
            .iter()
            .map(|e| {
                [e.wave_did, e.priority.to_bits(), e.probability.to_bits(), e.volume.to_bits()]
            })
            .collect();
        assert_eq!(
            fields,
            [
                [0x0A00_0262, 1.0f32.to_bits(), 0.5f32.to_bits(), 0.75f32.to_bits()],
                [0x0A00_0274, 0x7FC0_1234, (-2.5f32).to_bits(), 0],
            ]
        );
        assert_eq!(table.sounds[&0x20], SoundData { entries: Vec::new(), unknown: i32::MIN });
    }

    #[test]
    fn end_of_input_reads_like_the_native_error() {
        let err = SoundTable::unpack(&[0; 11]).unwrap_err();
        assert_eq!(err, UnpackError::UnexpectedEof);
        assert_eq!(err.to_string(), "failed to fill whole buffer");
    }
}
