//! The shared sound table vectors, run against the web binding.

mod vector_file;

use ondrelmoor_web::{SoundTable, UnpackError};
use vector_file::{Case, Expect};

fn cases() -> Vec<Case> {
    let cases = vector_file::parse(vector_file::TEXT);
    assert!(
        cases.len() >= 10,
        "only {} cases read from the vector file",
        cases.len()
    );
    cases
}

#[test]
fn every_vector_unpacks_and_resolves_as_expected() {
    for case in cases() {
        let result = SoundTable::unpack(&case.bytes);
        match (&case.expect, result) {
            (Expect::Eof, Err(err)) => assert_eq!(err, UnpackError::UnexpectedEof, "{}", case.name),
            (Expect::Eof, Ok(table)) => {
                panic!("{}: expected end of input, got {table:?}", case.name)
            }
            (Expect::Resolves(_), Err(err)) => panic!("{}: unpack failed: {err}", case.name),
            (Expect::Resolves(resolves), Ok(table)) => {
                for &(event, wave) in resolves {
                    let ctx = format!("{}: event 0x{event:X}", case.name);
                    assert_eq!(table.resolve_sound(event), wave, "{ctx}");
                    assert_eq!(table.resolve_sound_first(event), wave.unwrap_or(0), "{ctx}");
                }
            }
        }
    }
}

// Every field is 4 bytes and read in order, so a valid record has one length L at which its
// last field ends: every shorter prefix must fail (nothing partial comes back) and every longer
// one must give the very same table (what follows is ignored).
#[test]
fn truncating_a_valid_vector_fails_until_its_last_field_is_complete() {
    for case in cases() {
        if matches!(case.expect, Expect::Eof) {
            continue;
        }
        let full = SoundTable::unpack(&case.bytes).expect(&case.name);
        let results: Vec<_> = (0..=case.bytes.len())
            .map(|len| SoundTable::unpack(&case.bytes[..len]))
            .collect();
        let end = results.iter().position(Result::is_ok).expect(&case.name);
        assert_eq!(end % 4, 0, "{}: parse ended mid-field at {end}", case.name);
        for (len, result) in results.iter().enumerate() {
            match result {
                Err(err) => {
                    assert!(len < end, "{}: prefix {len} failed: {err}", case.name);
                    assert_eq!(*err, UnpackError::UnexpectedEof, "{}", case.name);
                }
                Ok(table) => assert_eq!(*table, full, "{}: prefix {len}", case.name),
            }
        }
    }
}
