// How a pass over the field ended, one status for every pass.

#ifndef VELMARIT_TRANSFORM_PASS_STATUS_H_
#define VELMARIT_TRANSFORM_PASS_STATUS_H_

enum class PassStatus {
  kDone,
  kReadFailed,  // a read failed, or the file changed under the pass
  kNoMemory,    // a buffer or table could not be had
  kOverBudget,  // the occupied intervals would not fit the memory budget
  kCancelled,   // the caller's cancel flag was seen before a window
};

#endif  // VELMARIT_TRANSFORM_PASS_STATUS_H_
