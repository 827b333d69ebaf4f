//! The one way a sound table record can be malformed.

use std::fmt;

/// Parsing stopped because a field ran past the end of the record.
///
/// The text matches the native library's I/O error, so that messages from both sides can be
/// compared verbatim.
#[derive(Debug, Clone, Copy, PartialEq, Eq)]
pub enum UnpackError {
    UnexpectedEof,
}

impl fmt::Display for UnpackError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        match self {
            UnpackError::UnexpectedEof => f.write_str("failed to fill whole buffer"),
        }
    }
}

impl std::error::Error for UnpackError {}
