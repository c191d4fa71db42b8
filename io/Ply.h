#pragma once
// PlyFile: reading and writing polygon files in the PLY format (ASCII, binary big-endian and
// binary little-endian). Plain structures on malloc'd memory and free functions: the open
// file record, its element and property descriptions, header reading and writing, and the
// reading and writing of element instances into and from the caller's own records.
//
// A caller describes its record with rows of PlyPropertyDescription that name a property and
// say where (byte offset) and in which type the value lives in the record; the file's own
// description says how the value is stored in the file. Every value passes through three
// forms (int, unsigned int, double), so any numeric type in the file fills any numeric field.
//
// Fatal errors inside the body print a message beginning with the routine's name or
// "PLY ERROR: ", then an "[ERROR] " line, and end the process (status -1, or 1 when reading the
// stream fails); a property of an unknown type (status -1) and an ASCII word that is no number
// (status 1) end it with one "[ERROR] " line. What the instances read take (records, kept
// blocks, list items) is checked against the memory budget as it grows, from a file or a
// stream of unknown size alike: a run that would pass it ends with "[ERROR] Not enough memory
// for the PLY file ..." (settings/MemoryBudget.h). A stream that refuses written data does not
// end it: the writer's line says so, the rest of the file is skipped and ply_close reports the
// loss. Files are read one at a time per thread: the line reader keeps per-thread buffers.

#include <cstdint>
#include <cstdio>
#include <string>

// === Value types

// Value type codes; codes 9 to 16 behave exactly like 1 to 8 in the same order.
enum PlyScalarType : int {
  PLY_INVALID = 0,
  PLY_CHAR = 1,
  PLY_SHORT = 2,
  PLY_INT = 3,
  PLY_UCHAR = 4,
  PLY_USHORT = 5,
  PLY_UINT = 6,
  PLY_FLOAT = 7,
  PLY_DOUBLE = 8,
  PLY_INT_8 = 9,
  PLY_UINT_8 = 10,
  PLY_INT_16 = 11,
  PLY_UINT_16 = 12,
  PLY_INT_32 = 13,
  PLY_UINT_32 = 14,
  PLY_FLOAT_32 = 15,
  PLY_FLOAT_64 = 16,
  PLY_END_TYPE = 17
};

extern const char *const ply_type_names[PLY_END_TYPE];  // header spelling per code ("invalid" first)
extern const int ply_type_size[PLY_END_TYPE];           // bytes per value in a binary file and in memory

// === File formats

// Encoding of the data after the header. PLY_BINARY_NATIVE is accepted only by ply_open_write,
// which stores PLY_BINARY_LE in its place (the native order is little-endian).
using PlyFormat = int;
constexpr PlyFormat PLY_ASCII = 1;
constexpr PlyFormat PLY_BINARY_BE = 2;
constexpr PlyFormat PLY_BINARY_LE = 3;
constexpr PlyFormat PLY_BINARY_NATIVE = 4;

// === Descriptions

// One property: a row of the header or of a caller's property table.
struct PlyPropertyDescription {
  const char *name;       // property name (owned copy inside a PlyFile)
  int externalType;       // type in the file; for a list, the type of each item
  int internalType;       // type in the caller's record; for a list, of each item of the item array
  int offset;             // byte offset of the value in the record; for a list, of the item-array pointer
  int isList;             // 1 for a list property, else 0
  int countExternalType;  // type of a list's count in the file
  int countInternalType;  // type of a list's count in the caller's record
  int countOffset;        // byte offset of a list's count in the record
};

// One element of a header.
struct PlyElementDescription {
  char *name;                            // owned copy of the element name
  int count;                             // number of instances
  int read;                              // instances read so far
  int propertyCount;                     // number of properties
  PlyPropertyDescription **properties;   // properties in header order, owned
  char *selected;                        // per property: 1 when the caller's record receives/supplies it
  int otherOffset;                       // -1, or the record offset of the pointer to the other-properties block
  int otherSize;                         // bytes of one other-properties block
};

// The packed block layout of an element's unselected properties.
struct PlyOtherProperties {
  char *name;                            // copy of the element name
  int size;                              // bytes of one block
  int propertyCount;                     // number of properties in the block
  PlyPropertyDescription **properties;   // copies with internal types and block offsets
};

// An element that no caller selected, kept whole.
struct PlyOtherElement {
  char *name;                            // copy of the element name
  int count;                             // number of instances
  void **instances;                      // per instance a record holding only the block pointer (offset 0)
  PlyOtherProperties *properties;        // the block layout
};

// The kept elements of a file.
struct PlyOtherElementList {
  int count;                             // number of kept elements
  PlyOtherElement *elements;             // one entry per kept element
};

// The record of one open file, owned by whoever opened it; ply_close releases it.
struct PlyFile {
  FILE *file;                            // the open stream (binary mode)
  char *name;                            // owned copy of the path ply_open_read opened, or null
  int format;                            // PlyFormat of the body
  float version;                         // format-line version when reading; 1.0 when writing
  int elementCount;                      // number of elements
  PlyElementDescription **elements;      // elements in header order, owned
  int commentCount;                      // number of comment lines
  char **comments;                       // owned comment texts
  int objInfoCount;                      // number of obj_info lines
  char **objInfos;                       // owned obj_info texts
  PlyElementDescription *current;        // element whose instances are being read or written
  PlyOtherElementList *otherElements;    // elements kept whole while reading; null until the first
  uint64_t bytesLeft;                    // reading: body bytes not yet consumed (UINT64_MAX when unknown)
  double memoryUnchecked;                // reading: bytes allocated for instances since the budget was last read
  double memoryAllowance;                // reading: bytes that may be allocated before it is read again
};

// === Reading the header

// Opens name (".ply" appended unless it ends in ".ply") and reads its header. Reports the
// element count, a new array of new copies of the element names (the caller frees both the
// copies and the array), the format and the version. Null when the file cannot be opened or
// its header is rejected.
PlyFile *ply_open_read(const char *name, int *elementCount, char ***elementNames, int *format, float *version);

// Reads and parses the header of an open stream; null when the stream is null or empty or the
// header is rejected. Besides a first line other than "ply" and a bad format line, an "element"
// or "property" line with too few words, a property before any element, a count outside 0 to
// INT_MAX, a missing format line and counts that the rest of the file cannot hold (every
// instance takes at least one byte; binary ones at least their scalars and list counts) reject
// the header with a message, as does a line longer than 64 KiB or a header longer than 1 MiB
// (a real header takes a few hundred bytes). A property whose type word names
// no type ends the process (status -1) with a line naming the element, the property and the
// word. The returned file owns the stream; after a rejection the caller still owns it.
PlyFile *ply_read_header(FILE *fp, int *elementCount, char ***elementNames);

// Appends a property described by the words of a "property" line to the element added last.
void ply_parse_property(PlyFile *plyfile, char **words, int wordCount);

// Appends a copy of a comment text.
void ply_add_comment(PlyFile *plyfile, const char *comment);

// Appends a copy of an obj_info text.
void ply_add_obj_info(PlyFile *plyfile, const char *objInfo);

// The first element of that name, or null.
PlyElementDescription *ply_find_element(PlyFile *plyfile, const char *name);

// The first property of that name in an element (its index in *index), or null.
PlyPropertyDescription *ply_find_property(PlyElementDescription *element, const char *name, int *index);

// The type code of a header type word (0 when it names no type).
int ply_type_code(const char *word);

// The file that ply_open_read and ply_open_write open for a name: the name with ".ply"
// appended unless it already ends in ".ply".
std::string ply_file_path(const char *name);

// === Writing the header (in this order)

// Opens name (".ply" appended unless it ends in ".ply") for writing with the elements
// "vertex" and "face", both of count 0 and without properties. The data goes to a temporary
// file that ply_close renames onto the name (io/OutputFiles.h). Null, with the reason in
// errno, when it cannot be opened.
PlyFile *ply_open_write(const char *name, int format, float *version);

// Sets an element's instance count (an element the file lacks ends the process).
void ply_element_count(PlyFile *plyfile, const char *elementName, int count);

// Appends a copy of a property to an element, marked selected.
void ply_describe_property(PlyFile *plyfile, const char *elementName, const PlyPropertyDescription *property);

// Writes the header.
void ply_header_complete(PlyFile *plyfile);

// Makes an element current for ply_write_element.
void ply_elements_setup(PlyFile *plyfile, const char *elementName);

// Writes the header name of a type code from 1 to 16.
void write_scalar_type(FILE *fp, int code);

// === Reading and writing instances

// The routines below that take an element name use the current element when it has that name
// (so that elements sharing a name are read in turn), else the first element of that name.

// Makes the element current; when it has a property of the row's name and the same kind
// (list or scalar), copies the row's internal fields into it, selects it and returns true.
// A list where the row has a scalar, or the reverse, stays unselected: read and dropped.
bool ply_select_property(PlyFile *plyfile, const char *elementName, const PlyPropertyDescription *property);

// New copies of an element's property descriptions (free each with ply_free_property_copies);
// null for an element the file lacks.
PlyPropertyDescription **ply_copy_element_description(PlyFile *plyfile, const char *elementName, int *count,
                                                      int *propertyCount);
void ply_free_property_copies(PlyPropertyDescription **properties, int propertyCount);

// Reads the next instance of the current element into the caller's record. Selected lists get
// a new malloc'd item array (null for an empty list) that the record's owner frees; from a
// binary stream of unknown size it grows as the items arrive. A line with too few values or
// longer than 1 MiB, a negative list count or a binary list longer than the rest of the file
// ends the process (status -1), as does the end of the file (status -1 ASCII, 1 binary) and an
// ASCII word that is no number where a number stands (status 1, "[ERROR] PLY value is not a
// number: <path>, <element> <instance>, property <name>: <word>").
void ply_get_element(PlyFile *plyfile, void *record);

// Makes the element current and lays its unselected properties out in a packed block.
PlyOtherProperties *ply_get_other_properties(PlyFile *plyfile, const char *elementName);

// Reads every instance of an element that no caller selected and keeps it in the file's list.
PlyOtherElementList *ply_get_other_element(PlyFile *plyfile, const char *elementName, int count);

// Writes one instance of the current element from the caller's record. Once the stream has
// refused data (a line "PLY ERROR: fwrite() failed" or "... fprintf() failed" at the first
// value it refused), nothing more is written and ply_close returns EOF.
void ply_write_element(PlyFile *plyfile, const void *record);

// === Single values

void get_binary_item(FILE *fp, int format, int type, int *intValue, unsigned int *uintValue, double *doubleValue);
// Whether the word is wholly a number (an integer type takes no value that is not finite); a
// word that is not reads as the number it begins with, or 0.
bool get_ascii_item(const char *word, int type, int *intValue, unsigned int *uintValue, double *doubleValue);
void store_item(void *address, int type, int intValue, unsigned int uintValue, double doubleValue);
void get_stored_item(const void *address, int type, int *intValue, unsigned int *uintValue, double *doubleValue);
// The write routines return false, after their "PLY ERROR: " line, when the stream refuses the value.
// ASCII floating values take the fewest digits that read back to the same bits (at most 9 for
// a float, 17 for a double).
bool write_binary_item(FILE *fp, int format, int intValue, unsigned int uintValue, double doubleValue, int type);
bool write_ascii_item(FILE *fp, int intValue, unsigned int uintValue, double doubleValue, int type);

// === Memory

// Ends the process (status -1) on exhausted memory, naming the source line and file of the
// allocation.
[[noreturn]] void ply_allocation_failed(int line, const char *file);

// Counts bytes that reading the file is about to allocate (or has just allocated in small
// blocks). Once the count passes half the room that the budget had left when last read, the
// budget is read again; the run ends (status 1, "[ERROR] Not enough memory for the PLY file
// <path>: X GB needed, Y GB available") when the bytes and a margin of 16 MiB no longer fit.
void ply_require_memory(PlyFile *plyfile, double bytes);

// === Closing

// Closes the stream and releases the file with all its descriptions, texts and kept elements;
// a file opened by ply_open_write is put under its name (io/OutputFiles.h). Returns 0, or EOF
// with the reason in errno when the stream reported an error, failed to close or could not be
// renamed into place (lost output: the name is left as it was).
int ply_close(PlyFile *plyfile);
