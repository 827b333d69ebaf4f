//! The native build embeds src/lib.rs and rejects it unless the first occurrence of the
//! resolver's definition is followed, within 600 bytes, by the lookup, the first-entry pick
//! and the wave id. Failing here is cheaper than failing there.

const SOURCE: &str = include_str!("../src/lib.rs");
const MARKER: &str = "pub fn resolve_sound_first";
const WINDOW: usize = 600;

#[test]
fn resolver_definition_passes_the_native_source_check() {
    let start = SOURCE.find(MARKER).expect("resolver definition is missing");
    let mut end = (start + WINDOW).min(SOURCE.len());
    while !SOURCE.is_char_boundary(end) {
        end -= 1;
    }
    let window = &SOURCE[start..end];
    for fragment in ["self.sounds.get(&sound_enum)", ".first()", "wave_did"] {
        assert!(
            window.contains(fragment),
            "missing {fragment:?} in:\n{window}"
        );
    }
}
