// A TypeScript consumer of the npm package, type-checked (tsc --noEmit) against the declarations
// the package ships; scripts/packages.sh runs it in the folder the tarball is installed into.
import {
  DatError, openArchive, parseSoundTable, loadSoundBinding,
  type DatArchive, type EntryColumns, type SoundTable,
} from 'ondrelmoor-dat';

export async function firstWave(bytes: Uint8Array | Blob, tableId: number, event: number): Promise<number | null> {
  const archive: DatArchive = await openArchive(bytes);
  try {
    const columns: EntryColumns = archive.entries();
    if (!columns.ids.includes(tableId)) return null;
    const table: SoundTable = await parseSoundTable(archive.read(tableId));
    try {
      const wave: number | null = table.resolve(event);
      const binding = await loadSoundBinding();
      const handle = binding.parse(archive.read(tableId));
      const first: number = handle.resolveSoundFirst(event);
      handle.free();
      return wave ?? (first === 0 ? null : first);
    } finally {
      table.free();
    }
  } catch (error) {
    if (error instanceof DatError) console.error(error.status, error.message);
    throw error;
  } finally {
    archive.close();
  }
}
