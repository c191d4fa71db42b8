#include "io/Ply.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "io/OutputFiles.h"
#include "settings/Fatal.h"
#include "settings/FloatNarrowing.h"
#include "settings/MemoryBudget.h"

const char *const ply_type_names[PLY_END_TYPE] = {
    "invalid", "char",  "short", "int",   "uchar",  "ushort",  "uint",    "float",   "double",
    "int8",    "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64"};

const int ply_type_size[PLY_END_TYPE] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 1, 1, 2, 2, 4, 4, 4, 8};

void ply_allocation_failed(int line, const char *file) {
  FatalWithStatus(-1, "Memory allocation bombed on line %d in %s\n[ERROR] Out of memory\n", line, file);
}

// The slack reading may use past a reading of the memory budget, and the least room it keeps.
constexpr double kMemoryMargin = 16 << 20;

void ply_require_memory(PlyFile *plyfile, double bytes) {
  plyfile->memoryUnchecked += bytes;
  if (plyfile->memoryUnchecked <= plyfile->memoryAllowance) return;
  // The blocks counted so far are in the measured use now; `bytes` may still be to come.
  const double room = MemoryRoom();
  if (bytes + kMemoryMargin > room) {
    const std::string what = std::string("PLY file ") + (plyfile->name ? plyfile->name : "stream");
    RefuseMemory(bytes + kMemoryMargin, what.c_str());
  }
  plyfile->memoryAllowance = std::max(kMemoryMargin, (room - bytes) / 2);
  plyfile->memoryUnchecked = 0;
}

namespace {

// === Memory

void *PlyAllocate(size_t size, int line, const char *file) {
  void *memory = std::malloc(size ? size : 1);
  if (!memory) ply_allocation_failed(line, file);
  return memory;
}

void *PlyReallocate(void *memory, size_t size, int line, const char *file) {
  void *grown = std::realloc(memory, size ? size : 1);
  if (!grown) ply_allocation_failed(line, file);
  return grown;
}

// Bytes the allocator takes for a block of `size`: its header, 16-byte alignment, 32 at least.
inline double HeapBytes(size_t size) { return double(std::max<size_t>(32, (size + 8 + 15) & ~size_t(15))); }

char *PlyDuplicate(const char *text, int line, const char *file) {
  size_t length = std::strlen(text);
  char *copy = static_cast<char *>(PlyAllocate(length + 1, line, file));
  std::memcpy(copy, text, length + 1);
  return copy;
}

// A printf-style message as a string.
std::string FormatMessage(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&message[0], message.size() + 1, format, args);
  return message;
}

// A PLY file that cannot be read ends the process with the routine's own message followed by
// the tool's error line, both in one fatal report.

// File contents that do not match their header, or end early.
[[noreturn]] __attribute__((format(printf, 2, 3))) void FatalUnreadable(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = FormatMessage(format, args);
  va_end(args);
  FatalWithStatus(status, "%s[ERROR] Malformed or truncated PLY data\n", message.c_str());
}

#define PLY_ALLOC(size) PlyAllocate((size), __LINE__, __FILE__)
#define PLY_REALLOC(memory, size) PlyReallocate((memory), (size), __LINE__, __FILE__)
#define PLY_STRDUP(text) PlyDuplicate((text), __LINE__, __FILE__)

// Grows an array of pointers by one entry and stores the new entry last.
template <typename T>
void AppendPointer(T ***array, int *count, T *entry) {
  *array = static_cast<T **>(PLY_REALLOC(*array, sizeof(T *) * (static_cast<size_t>(*count) + 1)));
  (*array)[(*count)++] = entry;
}

// === Value forms

// The base code of a type: int8 behaves like char, uint8 like uchar, int16 like short, uint16
// like ushort, int32 like int, uint32 like uint, float32 like float and float64 like double.
inline int BaseType(int type) {
  static const int base[PLY_END_TYPE] = {PLY_INVALID, PLY_CHAR,   PLY_SHORT, PLY_INT,    PLY_UCHAR, PLY_USHORT,
                                         PLY_UINT,    PLY_FLOAT,  PLY_DOUBLE, PLY_CHAR,  PLY_UCHAR, PLY_SHORT,
                                         PLY_USHORT,  PLY_INT,    PLY_UINT,   PLY_FLOAT, PLY_DOUBLE};
  return type >= 0 && type < PLY_END_TYPE ? base[type] : PLY_INVALID;
}

inline bool ValidType(int type) { return type >= PLY_CHAR && type <= PLY_FLOAT_64; }

// Truncation toward zero into 64 bits, saturating (a NaN gives 0) so that no conversion is undefined.
inline int64_t TruncateToInt64(double value) {
  if (!(value == value)) return 0;
  if (value >= 9.2233720368547758e18) return INT64_MAX;
  if (value <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// Int form of a floating value: truncated toward zero, low 32 bits.
inline int IntForm(double value) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(TruncateToInt64(value))));
}

// Unsigned form of a floating value: truncated toward zero to 64 bits, low 32 bits kept.
inline unsigned int UintForm(double value) {
  return static_cast<unsigned int>(static_cast<uint64_t>(TruncateToInt64(value)));
}

// A value of type T copied from bytes (native order).
template <typename T>
inline T LoadBytes(const unsigned char *bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// A value of type T copied into bytes (native order).
template <typename T>
inline void StoreBytes(unsigned char *bytes, T value) {
  std::memcpy(bytes, &value, sizeof(T));
}

// The three forms of an integer of type T: a signed value keeps its int form and wraps to
// unsigned; an unsigned one keeps its unsigned form and wraps to int.
template <typename T>
void DecodeInteger(const unsigned char *bytes, int *intValue, unsigned int *uintValue, double *doubleValue) {
  const T v = LoadBytes<T>(bytes);
  if (std::is_signed<T>::value) {
    *intValue = v;
    *uintValue = static_cast<unsigned int>(*intValue);
    *doubleValue = *intValue;
  } else {
    *uintValue = v;
    *intValue = static_cast<int>(*uintValue);
    *doubleValue = *uintValue;
  }
}

// The three forms of a floating value of type T.
template <typename T>
void DecodeReal(const unsigned char *bytes, int *intValue, unsigned int *uintValue, double *doubleValue) {
  *doubleValue = LoadBytes<T>(bytes);
  *intValue = IntForm(*doubleValue);
  *uintValue = UintForm(*doubleValue);
}

// Reads the typed value at bytes (native order) into the three forms.
void DecodeValue(const unsigned char *bytes, int type, int *intValue, unsigned int *uintValue,
                 double *doubleValue) {
  switch (BaseType(type)) {
    case PLY_CHAR: return DecodeInteger<int8_t>(bytes, intValue, uintValue, doubleValue);
    case PLY_SHORT: return DecodeInteger<int16_t>(bytes, intValue, uintValue, doubleValue);
    case PLY_INT: return DecodeInteger<int32_t>(bytes, intValue, uintValue, doubleValue);
    case PLY_UCHAR: return DecodeInteger<uint8_t>(bytes, intValue, uintValue, doubleValue);
    case PLY_USHORT: return DecodeInteger<uint16_t>(bytes, intValue, uintValue, doubleValue);
    case PLY_UINT: return DecodeInteger<uint32_t>(bytes, intValue, uintValue, doubleValue);
    case PLY_FLOAT: return DecodeReal<float>(bytes, intValue, uintValue, doubleValue);
    case PLY_DOUBLE: return DecodeReal<double>(bytes, intValue, uintValue, doubleValue);
  }
}

// Writes the value of the matching form into bytes as the given type (native order): signed
// types take the low bits of the int form, unsigned ones those of the unsigned form.
void EncodeValue(unsigned char *bytes, int type, int intValue, unsigned int uintValue, double doubleValue) {
  const uint32_t bits = static_cast<uint32_t>(intValue);
  switch (BaseType(type)) {
    case PLY_CHAR: return StoreBytes(bytes, static_cast<uint8_t>(bits));
    case PLY_SHORT: return StoreBytes(bytes, static_cast<uint16_t>(bits));
    case PLY_INT: return StoreBytes(bytes, bits);
    case PLY_UCHAR: return StoreBytes(bytes, static_cast<uint8_t>(uintValue));
    case PLY_USHORT: return StoreBytes(bytes, static_cast<uint16_t>(uintValue));
    case PLY_UINT: return StoreBytes(bytes, static_cast<uint32_t>(uintValue));
    case PLY_FLOAT: return StoreBytes(bytes, NarrowToFloat(doubleValue));
    case PLY_DOUBLE: return StoreBytes(bytes, doubleValue);
  }
}

inline void ReverseBytes(unsigned char *bytes, int size) {
  for (int i = 0, j = size - 1; i < j; ++i, --j) {
    unsigned char t = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = t;
  }
}

// === Per-thread line buffers

struct LineBuffers {
  char *line = nullptr;       // words, terminated in place
  size_t lineCapacity = 0;    // bytes allocated for line
  char *raw = nullptr;        // the raw line
  size_t rawCapacity = 0;     // bytes allocated for raw
  ~LineBuffers() {
    std::free(line);
    std::free(raw);
  }
};

thread_local LineBuffers lineBuffers;

// === Descriptions

PlyFile *NewPlyFile(FILE *fp) {
  PlyFile *plyfile = static_cast<PlyFile *>(PLY_ALLOC(sizeof(PlyFile)));
  std::memset(plyfile, 0, sizeof(PlyFile));
  plyfile->file = fp;
  plyfile->bytesLeft = UINT64_MAX;
  return plyfile;
}

PlyElementDescription *NewElement(const char *name, int count) {
  PlyElementDescription *element = static_cast<PlyElementDescription *>(PLY_ALLOC(sizeof(PlyElementDescription)));
  std::memset(element, 0, sizeof(PlyElementDescription));
  element->name = PLY_STRDUP(name);
  element->count = count;
  element->otherOffset = -1;
  return element;
}

PlyPropertyDescription *CopyProperty(const PlyPropertyDescription *property) {
  PlyPropertyDescription *copy = static_cast<PlyPropertyDescription *>(PLY_ALLOC(sizeof(PlyPropertyDescription)));
  *copy = *property;
  copy->name = PLY_STRDUP(property->name);
  return copy;
}

void FreeProperty(PlyPropertyDescription *property) {
  if (!property) return;
  std::free(const_cast<char *>(property->name));
  std::free(property);
}

void FreeOtherProperties(PlyOtherProperties *other) {
  if (!other) return;
  std::free(other->name);
  for (int i = 0; i < other->propertyCount; ++i) FreeProperty(other->properties[i]);
  std::free(other->properties);
  std::free(other);
}

void FreeElement(PlyElementDescription *element) {
  if (!element) return;
  std::free(element->name);
  for (int i = 0; i < element->propertyCount; ++i) FreeProperty(element->properties[i]);
  std::free(element->properties);
  std::free(element->selected);
  std::free(element);
}

// Releases one kept element: every instance's block with the item arrays of its lists.
void FreeOtherElement(PlyOtherElement *other) {
  PlyOtherProperties *layout = other->properties;
  for (int i = 0; i < other->count && other->instances; ++i) {
    char *record = static_cast<char *>(other->instances[i]);
    if (!record) continue;
    char *block;
    std::memcpy(&block, record, sizeof(char *));
    if (block && layout) {
      for (int j = 0; j < layout->propertyCount; ++j) {
        if (!layout->properties[j]->isList) continue;
        void *items;
        std::memcpy(&items, block + layout->properties[j]->offset, sizeof(void *));
        std::free(items);
      }
    }
    std::free(block);
    std::free(record);
  }
  std::free(other->instances);
  std::free(other->name);
  FreeOtherProperties(layout);
}

void FreePlyFile(PlyFile *plyfile) {
  for (int i = 0; i < plyfile->elementCount; ++i) FreeElement(plyfile->elements[i]);
  std::free(plyfile->elements);
  for (int i = 0; i < plyfile->commentCount; ++i) std::free(plyfile->comments[i]);
  std::free(plyfile->comments);
  for (int i = 0; i < plyfile->objInfoCount; ++i) std::free(plyfile->objInfos[i]);
  std::free(plyfile->objInfos);
  std::free(plyfile->name);
  if (plyfile->otherElements) {
    for (int i = 0; i < plyfile->otherElements->count; ++i) FreeOtherElement(&plyfile->otherElements->elements[i]);
    std::free(plyfile->otherElements->elements);
    std::free(plyfile->otherElements);
  }
  std::free(plyfile);
}

// The path with ".ply" appended unless its last four characters already are ".ply".
char *PlyPath(const char *name) {
  size_t length = std::strlen(name);
  bool hasSuffix = length >= 4 && std::strcmp(name + length - 4, ".ply") == 0;
  char *path = static_cast<char *>(PLY_ALLOC(length + 5));
  std::memcpy(path, name, length + 1);
  if (!hasSuffix) std::memcpy(path + length, ".ply", 5);
  return path;
}

// Fewest body bytes one instance of the element can take: 1 in ASCII (a line), else the sizes
// of its values and list counts, 0 for a binary element without properties.
uint64_t MinimumInstanceBytes(const PlyElementDescription *element, int format) {
  if (format == PLY_ASCII) return 1;
  uint64_t bytes = 0;
  for (int j = 0; j < element->propertyCount; ++j) {
    const PlyPropertyDescription *property = element->properties[j];
    int type = property->isList ? property->countExternalType : property->externalType;
    bytes += static_cast<uint64_t>(ply_type_size[type]);
  }
  return bytes;
}

// Bytes from the stream's position to its end, or UINT64_MAX when the stream cannot seek.
uint64_t BytesToEnd(FILE *fp) {
  long position = std::ftell(fp);
  if (position < 0) return UINT64_MAX;
  if (std::fseek(fp, 0, SEEK_END) != 0) return UINT64_MAX;
  long end = std::ftell(fp);
  if (std::fseek(fp, position, SEEK_SET) != 0) FatalUnreadable(1, "PLY ERROR: fseek() failed -- aborting.\n");
  if (end < position) return 0;
  return static_cast<uint64_t>(end - position);
}

// Reads one binary value and accounts for its bytes.
inline void ReadBinaryValue(PlyFile *plyfile, int type, int *intValue, unsigned int *uintValue,
                            double *doubleValue) {
  get_binary_item(plyfile->file, plyfile->format, type, intValue, uintValue, doubleValue);
  if (plyfile->bytesLeft == UINT64_MAX) return;  // a stream of unknown size stays unknown
  uint64_t size = static_cast<uint64_t>(ply_type_size[type]);
  plyfile->bytesLeft = plyfile->bytesLeft >= size ? plyfile->bytesLeft - size : 0;
}

inline void StorePointer(char *address, void *pointer) { std::memcpy(address, &pointer, sizeof(void *)); }

inline char *LoadPointer(const char *address) {
  char *pointer;
  std::memcpy(&pointer, address, sizeof(char *));
  return pointer;
}

// Whether the data bounds every list count: an ASCII list by its line, a binary one by the file's size.
inline bool ListCountsBounded(const PlyFile *plyfile) {
  return plyfile->format == PLY_ASCII || plyfile->bytesLeft != UINT64_MAX;
}

// First capacity of an array whose count the data does not bound; it doubles as items arrive.
constexpr size_t kFirstUnboundedItems = 4096;

// Grows (or, from null, allocates) an array from `capacity` to `grown` items of `itemSize`
// bytes, the new bytes counted against the memory budget first.
char *GrowArray(PlyFile *plyfile, char *array, size_t capacity, size_t grown, size_t itemSize) {
  if (grown > SIZE_MAX / itemSize) ply_allocation_failed(__LINE__, __FILE__);
  ply_require_memory(plyfile, array ? double(grown - capacity) * double(itemSize) : HeapBytes(grown * itemSize));
  return static_cast<char *>(PLY_REALLOC(array, grown * itemSize));
}

inline size_t ItemSize(int internalType) {
  return ValidType(internalType) ? static_cast<size_t>(ply_type_size[internalType]) : 1;
}

void FatalNegativeCount(const PlyElementDescription *element, const PlyPropertyDescription *property, int count) {
  FatalUnreadable(-1, "ply_get_element: negative list count %d for property '%s' of element '%s'\n", count,
                  property->name, element->name);
}

// The block for the element's kept (other) properties, zeroed and linked from the record, or
// null when the element keeps none.
char *AttachOtherBlock(PlyFile *plyfile, const PlyElementDescription *element, char *record) {
  if (element->otherOffset == -1) return nullptr;
  ply_require_memory(plyfile, HeapBytes(static_cast<size_t>(element->otherSize)));
  char *other = static_cast<char *>(PLY_ALLOC(static_cast<size_t>(element->otherSize)));
  std::memset(other, 0, static_cast<size_t>(element->otherSize));
  StorePointer(record + element->otherOffset, other);
  return other;
}

// Reads one instance's properties in header order, storing the selected ones into record and
// the others into the other block. nextValue(property, type, &i, &u, &d) yields the next value
// of the property read as the given external type; checkList(property, count) vets a list's
// count before its items are read. A count that the data bounds sizes its item array at once;
// from a binary stream of unknown size the array grows as the items arrive, so that a false
// count meets the end of the stream or the memory budget instead of an allocation of its size.
template <typename NextValue, typename CheckList>
void ReadProperties(PlyFile *plyfile, char *record, char *other, NextValue nextValue, CheckList checkList) {
  PlyElementDescription *element = plyfile->current;
  for (int j = 0; j < element->propertyCount; ++j) {
    PlyPropertyDescription *property = element->properties[j];
    bool selected = element->selected[j] != 0;
    bool store = selected || other;
    char *base = selected ? record : other;
    int intValue;
    unsigned int uintValue;
    double doubleValue;
    if (property->isList) {
      nextValue(property, property->countExternalType, &intValue, &uintValue, &doubleValue);
      if (store) store_item(base + property->countOffset, property->countInternalType, intValue, uintValue, doubleValue);
      int count = intValue;
      if (count < 0) FatalNegativeCount(element, property, count);
      checkList(property, count);
      const size_t items = static_cast<size_t>(count);
      const size_t itemSize = ItemSize(property->internalType);
      char *array = nullptr;
      size_t capacity = 0;
      if (store && count > 0) {
        capacity = ListCountsBounded(plyfile) ? items : std::min(items, kFirstUnboundedItems);
        array = GrowArray(plyfile, nullptr, 0, capacity, itemSize);
      }
      if (store) StorePointer(base + property->offset, array);
      for (size_t k = 0; k < items; ++k) {
        if (store && k == capacity) {
          const size_t grown = std::min(items, 2 * capacity);
          array = GrowArray(plyfile, array, capacity, grown, itemSize);
          capacity = grown;
          StorePointer(base + property->offset, array);
        }
        nextValue(property, property->externalType, &intValue, &uintValue, &doubleValue);
        if (store) store_item(array + k * itemSize, property->internalType, intValue, uintValue, doubleValue);
      }
    } else {
      nextValue(property, property->externalType, &intValue, &uintValue, &doubleValue);
      if (store) store_item(base + property->offset, property->internalType, intValue, uintValue, doubleValue);
    }
  }
}

// Longest lines read, line feed included. Header lines are short; an ASCII instance line holds
// one instance, a polygon of many thousand corners included. The bounds keep a stream without
// line feeds (a device, a pipe) from growing the buffers without end, and the bound on the
// whole header one of endless header lines.
constexpr size_t kHeaderLineLimit = size_t(1) << 16;
constexpr size_t kBodyLineLimit = size_t(1) << 20;
constexpr size_t kHeaderLimit = size_t(1) << 20;

// Reads one line of at most limit bytes (line feed included) into the line buffer and
// terminates it; its length, 0 at the end of the file, or SIZE_MAX when more than limit
// bytes come before the line feed.
size_t ReadBoundedLine(FILE *fp, size_t limit, LineBuffers &buffers) {
  size_t length = 0;
  bool tooLong = false;
  flockfile(fp);
  int c;
  while ((c = getc_unlocked(fp)) != EOF) {
    if (length + 1 >= buffers.lineCapacity) {
      // The stream is unlocked while the buffer grows, so that a fatal error never leaves it locked.
      funlockfile(fp);
      size_t capacity = buffers.lineCapacity ? std::min(2 * buffers.lineCapacity, limit + 1) : std::min<size_t>(256, limit + 1);
      buffers.line = static_cast<char *>(PLY_REALLOC(buffers.line, capacity));
      buffers.lineCapacity = capacity;
      flockfile(fp);
    }
    buffers.line[length++] = static_cast<char>(c);
    if (c == '\n') break;
    if (length == limit) {
      tooLong = getc_unlocked(fp) != EOF;  // a last line of exactly limit bytes is whole
      break;
    }
  }
  funlockfile(fp);
  if (tooLong) return SIZE_MAX;
  if (length > 0) buffers.line[length] = '\0';
  return length;
}

// Reads one line of at most limit bytes (line feed included) and splits it into words at blanks
// and tabs; null at the end of the file (word count 0, raw line null) and for a longer line,
// which sets *tooLong. *lineBytes is the line's length as read (0 when null). The words and the
// raw line (carriage returns as blanks, no line feed) live in per-thread buffers, valid until
// the next call on this thread; free the array only.
char **SplitLine(FILE *fp, size_t limit, int *wordCount, char **rawLine, bool *tooLong, size_t *lineBytes) {
  LineBuffers &buffers = lineBuffers;
  const size_t size = ReadBoundedLine(fp, limit, buffers);
  *tooLong = size == SIZE_MAX;
  *lineBytes = *tooLong ? 0 : size;
  if (size == 0 || *tooLong) {
    *wordCount = 0;
    *rawLine = nullptr;
    return nullptr;
  }
  if (buffers.rawCapacity < size + 1) {
    buffers.raw = static_cast<char *>(PLY_REALLOC(buffers.raw, size + 1));
    buffers.rawCapacity = size + 1;
  }

  // Carriage returns become blanks in both buffers; the line feed ends the raw line.
  char *line = buffers.line;
  char *raw = buffers.raw;
  size_t rawLength = size;
  for (size_t i = 0; i < size; ++i) {
    if (line[i] == '\r') line[i] = ' ';
    if (line[i] == '\n') {
      line[i] = ' ';
      rawLength = i;
      break;
    }
    raw[i] = line[i];
  }
  raw[rawLength] = '\0';

  int capacity = 10;
  int count = 0;
  char **words = static_cast<char **>(PLY_ALLOC(sizeof(char *) * capacity));
  size_t i = 0;
  while (i < size) {
    while (i < size && (line[i] == ' ' || line[i] == '\t' || line[i] == '\0')) ++i;
    if (i >= size) break;
    if (count == capacity) {
      if (capacity > INT_MAX / 2) FatalUnreadable(-1, "ply_split_line: too many words on a line\n");
      capacity *= 2;
      words = static_cast<char **>(PLY_REALLOC(words, sizeof(char *) * static_cast<size_t>(capacity)));
    }
    words[count++] = line + i;
    while (i < size && line[i] != ' ' && line[i] != '\t' && line[i] != '\0') ++i;
    if (i < size) line[i++] = '\0';
  }
  *wordCount = count;
  *rawLine = raw;
  return words;
}

void ply_get_element_ascii(PlyFile *plyfile, char *record) {
  PlyElementDescription *element = plyfile->current;
  char *other = AttachOtherBlock(plyfile, element, record);

  int wordCount;
  char *rawLine;
  bool tooLong = false;
  size_t lineBytes;
  char **words = SplitLine(plyfile->file, kBodyLineLimit, &wordCount, &rawLine, &tooLong, &lineBytes);
  if (tooLong) {
    FatalUnreadable(-1, "ply_get_element: line of element '%s' longer than %zu bytes\n", element->name,
                    kBodyLineLimit);
  }
  if (!words) FatalUnreadable(-1, "ply_get_element: unexpected end of file\n");

  int next = 0;
  auto fatalTooFew = [&]() {
    FatalUnreadable(-1, "ply_get_element: too few values on a line of element '%s'\n", element->name);
  };
  ReadProperties(
      plyfile, record, other,
      [&](const PlyPropertyDescription *property, int type, int *intValue, unsigned int *uintValue,
          double *doubleValue) {
        if (next >= wordCount) fatalTooFew();
        const char *word = words[next++];
        if (!get_ascii_item(word, type, intValue, uintValue, doubleValue)) {
          FatalWithStatus(1, "[ERROR] PLY value is not a number: %s, %s %d, property %s: %.64s\n",
                          plyfile->name ? plyfile->name : "stream", element->name, element->read, property->name,
                          word);
        }
      },
      [&](const PlyPropertyDescription *, int count) {
        if (count > wordCount - next) fatalTooFew();
      });
  std::free(words);
}

void ply_get_element_binary(PlyFile *plyfile, char *record) {
  PlyElementDescription *element = plyfile->current;
  char *other = AttachOtherBlock(plyfile, element, record);

  ReadProperties(
      plyfile, record, other,
      [&](const PlyPropertyDescription *, int type, int *intValue, unsigned int *uintValue, double *doubleValue) {
        ReadBinaryValue(plyfile, type, intValue, uintValue, doubleValue);
      },
      [&](const PlyPropertyDescription *property, int count) {
        int externalType = property->externalType;
        uint64_t externalSize = ValidType(externalType) ? static_cast<uint64_t>(ply_type_size[externalType]) : 0;
        if (count > 0 && externalSize == 0) FatalUnreadable(1, "PLY ERROR: fread() failed -- aborting.\n");
        if (static_cast<uint64_t>(count) * externalSize > plyfile->bytesLeft) {
          FatalUnreadable(-1, "ply_get_element: list of %d items for property '%s' of element '%s' runs past the end of the file\n",
                          count, property->name, element->name);
        }
      });
}

// Room for the decimal form of any float or double: sign, 17 digits, point, exponent, terminator.
constexpr size_t kShortestDigitsSize = 32;

// The value as the decimal reader of get_ascii_item reads it back: a double, narrowed to float
// as store_item narrows it.
inline bool ReadsBackAs(const char *digits, float value) {
  const float read = NarrowToFloat(std::strtod(digits, nullptr));
  return std::memcmp(&read, &value, sizeof(float)) == 0;
}

inline bool ReadsBackAs(const char *digits, double value) {
  const double read = std::strtod(digits, nullptr);
  return std::memcmp(&read, &value, sizeof(double)) == 0;
}

// The fewest decimal digits that read back to the same bits, in the shorter of fixed and
// exponent notation. The shortest form rounds correctly to the type itself, but the reader
// rounds through a double, which turns the shortest forms of two floats (+-7.038531e-26) into
// their neighbours; those are written with nine digits, which always survive that path.
// Non-finite values are spelled as strtod reads them.
template <typename Real>
const char *ShortestDigits(Real value, char (&digits)[kShortestDigitsSize]) {
  std::to_chars_result result = std::to_chars(digits, digits + kShortestDigitsSize - 1, value);
  *result.ptr = '\0';
  if (!std::isfinite(value) || ReadsBackAs(digits, value)) return digits;
  const int precision = std::is_same<Real, float>::value ? 9 : 17;
  result = std::to_chars(digits, digits + kShortestDigitsSize - 1, value, std::chars_format::general, precision);
  *result.ptr = '\0';
  return digits;
}

// Whether the stream took the value.
bool WriteValue(PlyFile *plyfile, int intValue, unsigned int uintValue, double doubleValue, int type) {
  if (plyfile->format == PLY_ASCII) return write_ascii_item(plyfile->file, intValue, uintValue, doubleValue, type);
  return write_binary_item(plyfile->file, plyfile->format, intValue, uintValue, doubleValue, type);
}

// Ends the run when the property just parsed from these words names a type that does not
// exist: such a value has no size, so neither its instances nor the file's size could bound the
// element's count.
void RefuseUnknownType(const PlyFile *plyfile, char **words, bool isList) {
  const PlyElementDescription *element = plyfile->elements[plyfile->elementCount - 1];
  const PlyPropertyDescription *property = element->properties[element->propertyCount - 1];
  const char *unknown = nullptr;
  if (isList && property->countExternalType == PLY_INVALID) {
    unknown = words[2];
  } else if (property->externalType == PLY_INVALID) {
    unknown = isList ? words[3] : words[1];
  }
  if (!unknown) return;
  FatalWithStatus(-1, "[ERROR] PLY property '%s' of element '%s' has an unknown type: %s\n", property->name,
                  element->name, unknown);
}

}  // namespace

// === Header reading

int ply_type_code(const char *word) {
  for (int code = PLY_CHAR; code < PLY_END_TYPE; ++code) {
    if (std::strcmp(word, ply_type_names[code]) == 0) return code;
  }
  return PLY_INVALID;
}

void ply_parse_property(PlyFile *plyfile, char **words, int wordCount) {
  (void)wordCount;
  PlyElementDescription *element = plyfile->elements[plyfile->elementCount - 1];
  PlyPropertyDescription property;
  std::memset(&property, 0, sizeof(property));
  if (std::strcmp(words[1], "list") == 0) {
    property.countExternalType = ply_type_code(words[2]);
    property.externalType = ply_type_code(words[3]);
    property.name = words[4];
    property.isList = 1;
  } else {
    property.externalType = ply_type_code(words[1]);
    property.name = words[2];
    property.isList = 0;
  }
  AppendPointer(&element->properties, &element->propertyCount, CopyProperty(&property));
}

void ply_add_comment(PlyFile *plyfile, const char *comment) {
  AppendPointer(&plyfile->comments, &plyfile->commentCount, PLY_STRDUP(comment));
}

void ply_add_obj_info(PlyFile *plyfile, const char *objInfo) {
  AppendPointer(&plyfile->objInfos, &plyfile->objInfoCount, PLY_STRDUP(objInfo));
}

PlyElementDescription *ply_find_element(PlyFile *plyfile, const char *name) {
  for (int i = 0; i < plyfile->elementCount; ++i) {
    if (std::strcmp(plyfile->elements[i]->name, name) == 0) return plyfile->elements[i];
  }
  return nullptr;
}

PlyPropertyDescription *ply_find_property(PlyElementDescription *element, const char *name, int *index) {
  for (int j = 0; j < element->propertyCount; ++j) {
    if (std::strcmp(element->properties[j]->name, name) == 0) {
      *index = j;
      return element->properties[j];
    }
  }
  *index = -1;
  return nullptr;
}

PlyFile *ply_read_header(FILE *fp, int *elementCount, char ***elementNames) {
  if (!fp) return nullptr;
  PlyFile *plyfile = NewPlyFile(fp);
  auto reject = [&](char **words) -> PlyFile * {
    std::free(words);
    FreePlyFile(plyfile);
    return nullptr;
  };

  int wordCount;
  char *rawLine;
  bool tooLong = false;
  size_t headerBytes = 0;
  auto nextLine = [&]() -> char ** {
    size_t lineBytes;
    char **words = SplitLine(fp, kHeaderLineLimit, &wordCount, &rawLine, &tooLong, &lineBytes);
    headerBytes += lineBytes;
    return words;
  };
  auto rejectTooLong = [&]() {
    std::fprintf(stderr, "ply_read_header: header line longer than %zu bytes\n", kHeaderLineLimit);
    return reject(nullptr);
  };
  char **words = nextLine();
  if (tooLong) return rejectTooLong();
  if (!words || wordCount == 0 || std::strcmp(words[0], "ply") != 0) return reject(words);
  std::free(words);

  while ((words = nextLine())) {
    if (headerBytes > kHeaderLimit) {
      std::fprintf(stderr, "ply_read_header: header longer than %zu bytes\n", kHeaderLimit);
      return reject(words);
    }
    if (wordCount == 0) {
      std::free(words);
      continue;
    }
    const char *keyword = words[0];
    if (std::strcmp(keyword, "format") == 0) {
      if (wordCount != 3) return reject(words);
      if (std::strcmp(words[1], "ascii") == 0) {
        plyfile->format = PLY_ASCII;
      } else if (std::strcmp(words[1], "binary_big_endian") == 0) {
        plyfile->format = PLY_BINARY_BE;
      } else if (std::strcmp(words[1], "binary_little_endian") == 0) {
        plyfile->format = PLY_BINARY_LE;
      } else {
        return reject(words);
      }
      plyfile->version = static_cast<float>(std::strtod(words[2], nullptr));
    } else if (std::strcmp(keyword, "element") == 0) {
      if (wordCount < 3) {
        std::fprintf(stderr, "ply_read_header: element line without a name and a count\n");
        return reject(words);
      }
      long long count = std::strtoll(words[2], nullptr, 10);
      if (count < 0 || count > INT_MAX) {
        std::fprintf(stderr, "ply_read_header: bad instance count %s for element '%s'\n", words[2], words[1]);
        return reject(words);
      }
      AppendPointer(&plyfile->elements, &plyfile->elementCount, NewElement(words[1], static_cast<int>(count)));
    } else if (std::strcmp(keyword, "property") == 0) {
      if (plyfile->elementCount == 0) {
        std::fprintf(stderr, "ply_read_header: property line before the first element line\n");
        return reject(words);
      }
      bool isList = wordCount >= 2 && std::strcmp(words[1], "list") == 0;
      if (wordCount < 3 || (isList && wordCount < 5)) {
        std::fprintf(stderr, "ply_read_header: property line with too few words\n");
        return reject(words);
      }
      ply_parse_property(plyfile, words, wordCount);
      RefuseUnknownType(plyfile, words, isList);
    } else if (std::strcmp(keyword, "comment") == 0) {
      ply_add_comment(plyfile, std::strlen(rawLine) >= 8 ? rawLine + 8 : "");
    } else if (std::strcmp(keyword, "obj_info") == 0) {
      const char *text = std::strlen(rawLine) >= 8 ? rawLine + 8 : "";
      while (*text == ' ' || *text == '\t') ++text;
      ply_add_obj_info(plyfile, text);
    } else if (std::strcmp(keyword, "end_header") == 0) {
      std::free(words);
      break;
    }
    std::free(words);
  }
  if (tooLong) return rejectTooLong();

  if (plyfile->format == 0) {
    std::fprintf(stderr, "ply_read_header: no format line\n");
    return reject(nullptr);
  }

  for (int i = 0; i < plyfile->elementCount; ++i) {
    PlyElementDescription *element = plyfile->elements[i];
    element->selected = static_cast<char *>(PLY_ALLOC(static_cast<size_t>(element->propertyCount)));
    std::memset(element->selected, 0, static_cast<size_t>(element->propertyCount));
    element->otherOffset = -1;
  }

  // Counts the body cannot hold are rejected here, before anyone sizes an array by them.
  plyfile->bytesLeft = BytesToEnd(fp);
  if (plyfile->bytesLeft != UINT64_MAX) {
    uint64_t needed = 0;
    for (int i = 0; i < plyfile->elementCount; ++i) {
      PlyElementDescription *element = plyfile->elements[i];
      uint64_t perInstance = MinimumInstanceBytes(element, plyfile->format);
      uint64_t count = static_cast<uint64_t>(element->count);
      bool overflow = perInstance != 0 && count > UINT64_MAX / perInstance;
      if (!overflow) {
        uint64_t bytes = count * perInstance;
        overflow = bytes > UINT64_MAX - needed;
        needed += bytes;
      }
      if (overflow || needed > plyfile->bytesLeft) {
        std::fprintf(stderr, "ply_read_header: element '%s' has %d instances, more than the file holds\n",
                     element->name, element->count);
        return reject(nullptr);
      }
    }
  }

  *elementCount = plyfile->elementCount;
  char **names = static_cast<char **>(PLY_ALLOC(sizeof(char *) * static_cast<size_t>(plyfile->elementCount)));
  for (int i = 0; i < plyfile->elementCount; ++i) names[i] = PLY_STRDUP(plyfile->elements[i]->name);
  *elementNames = names;
  return plyfile;
}

std::string ply_file_path(const char *name) {
  char *path = PlyPath(name);
  std::string text(path);
  std::free(path);
  return text;
}

PlyFile *ply_open_read(const char *name, int *elementCount, char ***elementNames, int *format, float *version) {
  char *path = PlyPath(name);
  FILE *fp = std::fopen(path, "rb");
  std::free(path);
  if (!fp) return nullptr;
  PlyFile *plyfile = ply_read_header(fp, elementCount, elementNames);
  if (!plyfile) {
    std::fclose(fp);
    return nullptr;
  }
  plyfile->name = PLY_STRDUP(ply_file_path(name).c_str());
  *format = plyfile->format;
  *version = plyfile->version;
  return plyfile;
}

// === Header writing

PlyFile *ply_open_write(const char *name, int format, float *version) {
  char *path = PlyPath(name);
  FILE *fp = OpenOutputFile(path);
  const int reason = errno;
  std::free(path);
  if (!fp) {
    errno = reason;
    return nullptr;
  }
  PlyFile *plyfile = NewPlyFile(fp);
  plyfile->format = format == PLY_BINARY_NATIVE ? PLY_BINARY_LE : format;
  plyfile->version = 1.0f;
  const char *names[2] = {"vertex", "face"};
  for (const char *elementName : names) {
    PlyElementDescription *element = NewElement(elementName, 0);
    AppendPointer(&plyfile->elements, &plyfile->elementCount, element);
  }
  *version = plyfile->version;
  return plyfile;
}

void ply_element_count(PlyFile *plyfile, const char *elementName, int count) {
  PlyElementDescription *element = ply_find_element(plyfile, elementName);
  if (!element) FatalWithStatus(-1, "ply_element_count: can't find element '%s'\n", elementName);
  element->count = count;
}

void ply_describe_property(PlyFile *plyfile, const char *elementName, const PlyPropertyDescription *property) {
  PlyElementDescription *element = ply_find_element(plyfile, elementName);
  if (!element) {
    std::fprintf(stderr, "ply_describe_property: can't find element '%s'\n", elementName);
    return;
  }
  element->selected = static_cast<char *>(PLY_REALLOC(element->selected, static_cast<size_t>(element->propertyCount) + 1));
  element->selected[element->propertyCount] = 1;
  AppendPointer(&element->properties, &element->propertyCount, CopyProperty(property));
}

void write_scalar_type(FILE *fp, int code) {
  if (!ValidType(code)) FatalWithStatus(-1, "write_scalar_type: bad data code = %d\n", code);
  std::fputs(ply_type_names[code], fp);
}

void ply_header_complete(PlyFile *plyfile) {
  FILE *fp = plyfile->file;
  std::fputs("ply\n", fp);
  switch (plyfile->format) {
    case PLY_ASCII:
      std::fputs("format ascii 1.0\n", fp);
      break;
    case PLY_BINARY_BE:
      std::fputs("format binary_big_endian 1.0\n", fp);
      break;
    case PLY_BINARY_LE:
      std::fputs("format binary_little_endian 1.0\n", fp);
      break;
    default:
      FatalWithStatus(-1, "ply_header_complete: bad file type = %d\n", plyfile->format);
  }
  for (int i = 0; i < plyfile->commentCount; ++i) std::fprintf(fp, "comment %s\n", plyfile->comments[i]);
  for (int i = 0; i < plyfile->objInfoCount; ++i) std::fprintf(fp, "obj_info %s\n", plyfile->objInfos[i]);
  for (int i = 0; i < plyfile->elementCount; ++i) {
    const PlyElementDescription *element = plyfile->elements[i];
    std::fprintf(fp, "element %s %d\n", element->name, element->count);
    for (int j = 0; j < element->propertyCount; ++j) {
      const PlyPropertyDescription *property = element->properties[j];
      if (property->isList) {
        std::fputs("property list ", fp);
        write_scalar_type(fp, property->countExternalType);
        std::fputc(' ', fp);
        write_scalar_type(fp, property->externalType);
        std::fprintf(fp, " %s\n", property->name);
      } else {
        std::fputs("property ", fp);
        write_scalar_type(fp, property->externalType);
        std::fprintf(fp, " %s\n", property->name);
      }
    }
  }
  std::fputs("end_header\n", fp);
}

void ply_elements_setup(PlyFile *plyfile, const char *elementName) {
  PlyElementDescription *element = ply_find_element(plyfile, elementName);
  if (!element) FatalWithStatus(-1, "ply_elements_setup: can't find element '%s'\n", elementName);
  plyfile->current = element;
}

// === Instances

namespace {

// The current element when it has that name (so that elements sharing a name are read in
// turn), else the first element of that name.
PlyElementDescription *CurrentOrFirst(PlyFile *plyfile, const char *name) {
  if (plyfile->current && std::strcmp(plyfile->current->name, name) == 0) return plyfile->current;
  return ply_find_element(plyfile, name);
}

}  // namespace

bool ply_select_property(PlyFile *plyfile, const char *elementName, const PlyPropertyDescription *property) {
  PlyElementDescription *element = CurrentOrFirst(plyfile, elementName);
  if (!element) return false;
  plyfile->current = element;
  int index;
  PlyPropertyDescription *found = ply_find_property(element, property->name, &index);
  if (!found) return false;
  // A list where the caller has a scalar, or the reverse, is read and dropped.
  if ((found->isList != 0) != (property->isList != 0)) return false;
  found->internalType = property->internalType;
  found->offset = property->offset;
  found->countInternalType = property->countInternalType;
  found->countOffset = property->countOffset;
  element->selected[index] = 1;
  return true;
}

PlyPropertyDescription **ply_copy_element_description(PlyFile *plyfile, const char *elementName, int *count,
                                                      int *propertyCount) {
  PlyElementDescription *element = ply_find_element(plyfile, elementName);
  if (!element) return nullptr;
  *count = element->count;
  *propertyCount = element->propertyCount;
  PlyPropertyDescription **copies =
      static_cast<PlyPropertyDescription **>(PLY_ALLOC(sizeof(PlyPropertyDescription *) * static_cast<size_t>(element->propertyCount)));
  for (int j = 0; j < element->propertyCount; ++j) copies[j] = CopyProperty(element->properties[j]);
  return copies;
}

void ply_free_property_copies(PlyPropertyDescription **properties, int propertyCount) {
  if (!properties) return;
  for (int j = 0; j < propertyCount; ++j) FreeProperty(properties[j]);
  std::free(properties);
}

void ply_get_element(PlyFile *plyfile, void *record) {
  if (plyfile->format == PLY_ASCII) {
    ply_get_element_ascii(plyfile, static_cast<char *>(record));
  } else {
    ply_get_element_binary(plyfile, static_cast<char *>(record));
  }
  plyfile->current->read++;
}

PlyOtherProperties *ply_get_other_properties(PlyFile *plyfile, const char *elementName) {
  PlyElementDescription *element = CurrentOrFirst(plyfile, elementName);
  if (!element) {
    std::fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elementName);
    return nullptr;
  }
  plyfile->current = element;
  element->otherOffset = 0;

  PlyOtherProperties *other = static_cast<PlyOtherProperties *>(PLY_ALLOC(sizeof(PlyOtherProperties)));
  std::memset(other, 0, sizeof(PlyOtherProperties));
  other->name = PLY_STRDUP(elementName);

  for (int j = 0; j < element->propertyCount; ++j) {
    if (element->selected[j]) continue;
    PlyPropertyDescription *property = element->properties[j];
    property->internalType = property->externalType;
    property->countInternalType = property->countExternalType;
  }

  // Packed layout in passes of 8, 4, 2 and 1 bytes; a list's pointer goes with the 8-byte values.
  int size = 0;
  const int passes[4] = {8, 4, 2, 1};
  for (int pass : passes) {
    for (int j = 0; j < element->propertyCount; ++j) {
      if (element->selected[j]) continue;
      PlyPropertyDescription *property = element->properties[j];
      if (property->isList) {
        if (pass == static_cast<int>(sizeof(void *))) {
          property->offset = size;
          size += static_cast<int>(sizeof(void *));
        }
        if (ply_type_size[property->countInternalType] == pass) {
          property->countOffset = size;
          size += pass;
        }
      } else if (ply_type_size[property->internalType] == pass) {
        property->offset = size;
        size += pass;
      }
    }
  }
  for (int j = 0; j < element->propertyCount; ++j) {
    if (element->selected[j]) continue;
    AppendPointer(&other->properties, &other->propertyCount, CopyProperty(element->properties[j]));
  }
  other->size = size;
  element->otherSize = size;
  if (other->propertyCount == 0) element->otherOffset = -1;
  return other;
}

PlyOtherElementList *ply_get_other_element(PlyFile *plyfile, const char *elementName, int count) {
  PlyElementDescription *element = CurrentOrFirst(plyfile, elementName);
  if (!element) FatalWithStatus(-1, "ply_get_other_element: can't find element '%s'\n", elementName);
  if (count < 0) count = 0;

  if (!plyfile->otherElements) {
    plyfile->otherElements = static_cast<PlyOtherElementList *>(PLY_ALLOC(sizeof(PlyOtherElementList)));
    plyfile->otherElements->count = 0;
    plyfile->otherElements->elements = nullptr;
  }
  PlyOtherElementList *list = plyfile->otherElements;
  list->elements = static_cast<PlyOtherElement *>(
      PLY_REALLOC(list->elements, sizeof(PlyOtherElement) * (static_cast<size_t>(list->count) + 1)));
  PlyOtherElement *other = &list->elements[list->count++];
  other->name = PLY_STRDUP(elementName);
  other->count = 0;
  other->instances = nullptr;
  other->properties = ply_get_other_properties(plyfile, elementName);
  // A binary element without properties takes no bytes: there is nothing to read or keep, and
  // its count, which the file's size cannot bound, must not size any allocation.
  if (plyfile->format != PLY_ASCII && element->propertyCount == 0) return list;

  // A count that the header check bounded by the file's size sizes the array of instances at
  // once; from a stream of unknown size, ASCII or binary, it grows as the instances arrive.
  const size_t instances = static_cast<size_t>(count);
  size_t capacity = plyfile->bytesLeft != UINT64_MAX ? instances : std::min(instances, kFirstUnboundedItems);
  other->instances = reinterpret_cast<void **>(GrowArray(plyfile, nullptr, 0, capacity, sizeof(void *)));
  for (int i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) == capacity) {
      const size_t grown = std::min(instances, 2 * capacity);
      other->instances = reinterpret_cast<void **>(
          GrowArray(plyfile, reinterpret_cast<char *>(other->instances), capacity, grown, sizeof(void *)));
      capacity = grown;
    }
    ply_require_memory(plyfile, HeapBytes(sizeof(void *)));
    char *record = static_cast<char *>(PLY_ALLOC(sizeof(void *)));
    StorePointer(record, nullptr);
    other->instances[i] = record;
    other->count = i + 1;
    ply_get_element(plyfile, record);
  }
  return list;
}

void ply_write_element(PlyFile *plyfile, const void *recordPointer) {
  // A stream that refused data (a full disk) takes nothing more; ply_close reports the loss.
  if (std::ferror(plyfile->file)) return;
  const char *record = static_cast<const char *>(recordPointer);
  PlyElementDescription *element = plyfile->current;
  const char *other = element->otherOffset != -1 ? LoadPointer(record + element->otherOffset) : nullptr;
  for (int j = 0; j < element->propertyCount; ++j) {
    const PlyPropertyDescription *property = element->properties[j];
    const char *base = element->selected[j] ? record : other;
    if (!base) continue;
    int intValue;
    unsigned int uintValue;
    double doubleValue;
    if (property->isList) {
      get_stored_item(base + property->countOffset, property->countInternalType, &intValue, &uintValue, &doubleValue);
      if (!WriteValue(plyfile, intValue, uintValue, doubleValue, property->countExternalType)) return;
      int count = intValue;
      const char *items = LoadPointer(base + property->offset);
      int itemSize = ply_type_size[property->internalType];
      for (int k = 0; k < count; ++k) {
        get_stored_item(items + static_cast<size_t>(k) * itemSize, property->internalType, &intValue, &uintValue, &doubleValue);
        if (!WriteValue(plyfile, intValue, uintValue, doubleValue, property->externalType)) return;
      }
    } else {
      get_stored_item(base + property->offset, property->internalType, &intValue, &uintValue, &doubleValue);
      if (!WriteValue(plyfile, intValue, uintValue, doubleValue, property->externalType)) return;
    }
  }
  if (plyfile->format == PLY_ASCII) std::fputc('\n', plyfile->file);
}

// === Single values

void get_binary_item(FILE *fp, int format, int type, int *intValue, unsigned int *uintValue, double *doubleValue) {
  if (type < 0 || type >= PLY_END_TYPE) FatalUnreadable(-1, "get_binary_item: bad type = %d\n", type);
  int size = ply_type_size[type];
  unsigned char bytes[8];
  if (size == 0 || std::fread(bytes, static_cast<size_t>(size), 1, fp) != 1) {
    FatalUnreadable(1, "PLY ERROR: fread() failed -- aborting.\n");
  }
  if (format != PLY_BINARY_LE && size > 1) ReverseBytes(bytes, size);
  DecodeValue(bytes, type, intValue, uintValue, doubleValue);
}

bool get_ascii_item(const char *word, int type, int *intValue, unsigned int *uintValue, double *doubleValue) {
  if (!ValidType(type)) FatalUnreadable(-1, "get_ascii_item: bad type = %d\n", type);
  char *end = nullptr;
  switch (BaseType(type)) {
    case PLY_CHAR:
    case PLY_SHORT:
    case PLY_INT:
    case PLY_UCHAR:
    case PLY_USHORT:
    case PLY_UINT: {
      // atoi's wrap of a 64-bit long to 32 bits, without undefined behaviour on overflow.
      const long value = std::strtol(word, &end, 10);
      *intValue = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long>(value)));
      if (BaseType(type) == PLY_UINT) {
        *uintValue = static_cast<unsigned int>(static_cast<unsigned long>(value));
        *doubleValue = *uintValue;
      } else {
        *uintValue = static_cast<unsigned int>(*intValue);
        *doubleValue = *intValue;
      }
      if (end != word && *end == '\0') return true;
      // A number in another spelling ("2.5", "1e3") keeps the integer it begins with.
      const double real = std::strtod(word, &end);
      return end != word && *end == '\0' && std::isfinite(real);
    }
    case PLY_FLOAT:
    case PLY_DOUBLE:
      *doubleValue = std::strtod(word, &end);
      *intValue = IntForm(*doubleValue);
      *uintValue = UintForm(*doubleValue);
      return end != word && *end == '\0';
  }
  return false;
}

void store_item(void *address, int type, int intValue, unsigned int uintValue, double doubleValue) {
  if (!ValidType(type)) FatalWithStatus(-1, "store_item: bad type = %d\n", type);
  EncodeValue(static_cast<unsigned char *>(address), type, intValue, uintValue, doubleValue);
}

void get_stored_item(const void *address, int type, int *intValue, unsigned int *uintValue, double *doubleValue) {
  if (!ValidType(type)) FatalWithStatus(-1, "get_stored_item: bad type = %d\n", type);
  DecodeValue(static_cast<const unsigned char *>(address), type, intValue, uintValue, doubleValue);
}

bool write_binary_item(FILE *fp, int format, int intValue, unsigned int uintValue, double doubleValue, int type) {
  if (!ValidType(type)) FatalWithStatus(-1, "write_binary_item: bad type = %d\n", type);
  unsigned char bytes[8];
  int size = ply_type_size[type];
  EncodeValue(bytes, type, intValue, uintValue, doubleValue);
  if (format != PLY_BINARY_LE && size > 1) ReverseBytes(bytes, size);
  if (std::fwrite(bytes, static_cast<size_t>(size), 1, fp) == 1) return true;
  std::fprintf(stderr, "PLY ERROR: fwrite() failed\n");
  return false;
}

bool write_ascii_item(FILE *fp, int intValue, unsigned int uintValue, double doubleValue, int type) {
  int written = 0;
  switch (ValidType(type) ? BaseType(type) : PLY_INVALID) {
    case PLY_CHAR:
    case PLY_SHORT:
    case PLY_INT:
      written = std::fprintf(fp, "%d ", intValue);
      break;
    case PLY_UCHAR:
    case PLY_USHORT:
    case PLY_UINT:
      written = std::fprintf(fp, "%u ", uintValue);
      break;
    case PLY_FLOAT: {
      char digits[kShortestDigitsSize];
      written = std::fprintf(fp, "%s ", ShortestDigits(NarrowToFloat(doubleValue), digits));
      break;
    }
    case PLY_DOUBLE: {
      char digits[kShortestDigitsSize];
      written = std::fprintf(fp, "%s ", ShortestDigits(doubleValue, digits));
      break;
    }
    default:
      FatalWithStatus(-1, "write_ascii_item: bad type = %d\n", type);
  }
  if (written > 0) return true;
  std::fprintf(stderr, "PLY ERROR: fprintf() failed\n");
  return false;
}

// === Closing

int ply_close(PlyFile *plyfile) {
  if (!plyfile) return 0;
  const int reason = plyfile->file ? CloseOutputFile(plyfile->file) : 0;
  FreePlyFile(plyfile);
  errno = reason;
  return reason ? EOF : 0;
}
