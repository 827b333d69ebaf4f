//! Reader for the shared sound table vector file, which the native tests read too.
//!
//! Strict on purpose: a line this reader does not understand is a broken file, and skipping
//! it would silently drop a case from one side only.

/// The vector file, shared with the native library's tests.
pub const TEXT: &str = include_str!("../../../../testdata/sound_table_vectors.txt");

#[derive(Debug)]
pub enum Expect {
    /// Parsing must fail with the end-of-input error.
    Eof,
    /// Parsing must succeed and each event must resolve as given (`None`: no wave).
    Resolves(Vec<(u32, Option<u32>)>),
}

#[derive(Debug)]
pub struct Case {
    pub name: String,
    pub bytes: Vec<u8>,
    pub expect: Expect,
}

pub fn parse(text: &str) -> Vec<Case> {
    let mut cases: Vec<Case> = Vec::new();
    for (index, line) in text.lines().enumerate() {
        let at = || format!("vector file line {}: {line:?}", index + 1);
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        let (directive, args) = line.split_once(' ').unwrap_or_else(|| panic!("{}", at()));
        if directive == "case" {
            assert!(is_name(args), "{}: bad case name", at());
            assert!(
                cases.iter().all(|c| c.name != args),
                "{}: duplicate case name",
                at()
            );
            cases.push(Case {
                name: args.to_owned(),
                bytes: Vec::new(),
                expect: Expect::Resolves(Vec::new()),
            });
            continue;
        }
        let case = cases
            .last_mut()
            .unwrap_or_else(|| panic!("{}: before any case", at()));
        match (directive, &mut case.expect) {
            ("bytes", _) => {
                for pair in args.split(' ') {
                    let byte = hex_pair(pair).unwrap_or_else(|| panic!("{}: bad byte", at()));
                    case.bytes.push(byte);
                }
            }
            ("unpack", Expect::Resolves(resolves)) if args == "eof" && resolves.is_empty() => {
                case.expect = Expect::Eof;
            }
            ("resolve", Expect::Resolves(resolves)) => {
                let (event, wave) = args.split_once(' ').unwrap_or_else(|| panic!("{}", at()));
                let event = hex_u32(event, None).unwrap_or_else(|| panic!("{}: bad event", at()));
                let wave = match wave {
                    "none" => None,
                    _ => {
                        Some(hex_u32(wave, Some(8)).unwrap_or_else(|| panic!("{}: bad wave", at())))
                    }
                };
                resolves.push((event, wave));
            }
            _ => panic!("{}: unexpected directive", at()),
        }
    }
    for case in &cases {
        assert!(!case.bytes.is_empty(), "case {} has no bytes", case.name);
    }
    cases
}

fn is_name(text: &str) -> bool {
    !text.is_empty() && text.chars().all(|c| c.is_ascii_graphic())
}

fn is_upper_hex(text: &str) -> bool {
    text.chars().all(|c| matches!(c, '0'..='9' | 'A'..='F'))
}

fn hex_pair(text: &str) -> Option<u8> {
    (text.len() == 2 && is_upper_hex(text)).then(|| u8::from_str_radix(text, 16).ok())?
}

/// "0x" and upper-case hex digits; exactly `digits` of them when given.
fn hex_u32(text: &str, digits: Option<usize>) -> Option<u32> {
    let hex = text.strip_prefix("0x")?;
    let width_ok = digits.map_or(!hex.is_empty(), |width| hex.len() == width);
    (width_ok && is_upper_hex(hex)).then(|| u32::from_str_radix(hex, 16).ok())?
}
