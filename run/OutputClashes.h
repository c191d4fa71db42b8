#pragma once
// The files a run will write, checked against each other and against the files it reads before
// any input is read, so that no output replaces an input or another output.
//
// Read: the two `in` values (with ".ply" appended in mesh mode) and the `mesh` value (".ply"
// appended). Written: the `field` value (".ply" appended), and with keyFrames > 0 every
// key-frame name of `advected` and `out` (extension `ext`, "png" while unset, in texture mode;
// "ply" in mesh mode). Two paths lead to one file when they are the same existing regular file
// (same device and inode, through any path), or else the same entry of the same existing folder
// (so "./o.0.ply" and "o.0.ply" clash before either exists), or else the same text. A link to a
// file that does not exist yet leads to that file, as a write through the link creates it.
//
// Cost: independent of keyFrames. Key-frame names never clash with names of their own kind,
// and two kinds clash exactly when their stems lead to one place (then at every frame);
// existing key-frame files are found by reading their folder, not by trying every frame (only
// a folder that can be written but not listed has every frame's name tried).

// Returns false after "[ERROR] --<writer> would overwrite the file of --<other>: <path>" (with
// ", the same file as <other path>" when the two paths differ) when the run would write one of
// its inputs, or one file twice. The writer is the later of the two in the run's order of
// writing: field, then per frame the advected source, the advected target and the blend.
bool CheckOutputClashes();

// Returns false after "[ERROR] --<option> cannot be written: <path> (<reason>)" when an output
// of the run could not be written: the field, or the first or last key-frame of `advected` or
// `out` (all frames of one kind lie in one folder, and the last has the longest name; existing
// frames in between are checked by CheckOutputClashes, with the same report). The reason is the
// system's: the folder does not exist, is no folder or cannot be written into, the path is a
// folder, its name is longer than the file system takes, its links cannot be followed, or it is
// an existing file that the user may not write. Checked before any input is read.
bool CheckOutputFolders();
