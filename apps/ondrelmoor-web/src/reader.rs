//! Forward-only little-endian reader over a borrowed record.

use crate::UnpackError;

pub(crate) struct Reader<'a> {
    rest: &'a [u8],
}

impl<'a> Reader<'a> {
    pub(crate) fn new(bytes: &'a [u8]) -> Self {
        Reader { rest: bytes }
    }

    pub(crate) fn u32(&mut self) -> Result<u32, UnpackError> {
        self.field().map(u32::from_le_bytes)
    }

    pub(crate) fn i32(&mut self) -> Result<i32, UnpackError> {
        self.field().map(i32::from_le_bytes)
    }

    /// Taken bit for bit, NaN payloads included.
    pub(crate) fn f32(&mut self) -> Result<f32, UnpackError> {
        self.field().map(f32::from_le_bytes)
    }

    /// Room to reserve for `count` records of at least `record_len` bytes each.
    ///
    /// A damaged count can promise billions of records; the input left can never hold more
    /// than `remaining / record_len`, so reserving beyond that would only waste memory (or
    /// abort) before the read fails anyway.
    pub(crate) fn capacity_for(&self, count: u32, record_len: usize) -> usize {
        let promised = usize::try_from(count).unwrap_or(usize::MAX);
        promised.min(self.rest.len() / record_len)
    }

    // A slice pattern rather than `split_first_chunk`, which the 1.63 toolchain of the
    // WebAssembly build lacks; neither form has a panicking path.
    fn field(&mut self) -> Result<[u8; 4], UnpackError> {
        match *self.rest {
            [b0, b1, b2, b3, ref rest @ ..] => {
                self.rest = rest;
                Ok([b0, b1, b2, b3])
            }
            _ => Err(UnpackError::UnexpectedEof),
        }
    }
}
