// The utility object that drivers actually create: memory from the system allocator, the
// year of the local clock and the key folder path.
#ifndef VELTAMOR_PLATFORM_TYPUTILSUNIX_H
#define VELTAMOR_PLATFORM_TYPUTILSUNIX_H

#include "compat/TypUtils.h"

class TypUtilsUnix : public TypUtils {
  public:
    // Longest key folder path the object holds.
    static constexpr uint32_t kMaxKeyFolderPath = 255;

    int32_t InitCreate(unsigned char *unused) override;
    unsigned char *MyNewPtr(uint32_t size) override;
    void MyDisposeptr(unsigned char **block, uint32_t size) override;
    void MyBlockMove(const unsigned char *source, unsigned char *destination,
                     uint32_t count) override;
    TypFileRef *GetFileRefForKeyName(const char *keyName) override;

    // Slot 20: the current local year minus 1900 as "%d" text (buffer of at least 12 bytes).
    virtual void GetYearAsText(char *buffer);
    // Slot 21: stores the key folder path. A path longer than kMaxKeyFolderPath is cut to
    // that length (callers refuse such paths before they get here).
    virtual void SetKeyFolderPath(const char *path);

    const char *KeyFolderPath() const { return keyFolderPath_; }

  private:
    char keyFolderPath_[kMaxKeyFolderPath + 1] = {};
};

#endif
