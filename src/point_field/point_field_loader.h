// Turns a point-field file into a field in memory, and reports the file's
// size and point count on standard output.

#ifndef VELMARIT_POINT_FIELD_POINT_FIELD_LOADER_H_
#define VELMARIT_POINT_FIELD_POINT_FIELD_LOADER_H_

// Reads every complete record of the file |name| (used unchanged).  Prints
// "Velikost souboru: S bytu" and "Pocet bodu: N" with a blank line, then
// allocates *xs and *ys (std::free releases them; the caller owns whatever
// was stored, also on failure) and fills them in file order.
//
// Returns the number of bytes read, 16 * *count, which is 0 for a file with
// no complete record.  Returns -1 after printing the reason when the file
// cannot be opened or is not a regular file (xs, ys and count untouched),
// when memory runs out (the message ends without a line break; a field
// whose bytes a size_t or a long cannot count leaves *count 0 and the
// arrays untouched), or when the file delivers fewer bytes than its size
// promised.  The result is a long because files of 2 GiB and more load
// like any other; the size and count lines are printed in 64 bits.
long load_point_field(const char* name, double** xs, double** ys, long* count);

#endif  // VELMARIT_POINT_FIELD_POINT_FIELD_LOADER_H_
