#pragma once
// Which files of a new list are the files of the previous list: the
// old-to-new matrix and the copies of copy-and-truncate rotation. Pure
// functions over the two lists (the first bytes of every file are in its
// entry), so they are tested without files.

#include "logrt.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

// old_num rows of new_num cells: whether old file i is new file j.
class old2new_matrix {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    old2new_matrix(std::size_t old_num, std::size_t new_num)
        : old_num_(old_num), new_num_(new_num), cells_(old_num * new_num, false)
    {
    }
    std::size_t old_num() const { return old_num_; }
    std::size_t new_num() const { return new_num_; }
    bool at(std::size_t i, std::size_t j) const { return cells_[i * new_num_ + j]; }
    void set(std::size_t i, std::size_t j, bool same) { cells_[i * new_num_ + j] = same; }
    // The first new file old file i maps to, or none.
    std::size_t mapped_new(std::size_t i) const;
    bool column_mapped(std::size_t j) const;
    std::size_t row_ones(std::size_t i) const;
    std::size_t column_ones(std::size_t j) const;
    // Rows of '0' and '1' joined by '|', for tests and the debug log.
    std::string text() const;

private:
    std::size_t old_num_;
    std::size_t new_num_;
    std::vector<bool> cells_;
};

std::array<unsigned char, 16> md5_of(const std::string& bytes, std::size_t size);

// 1 the same file, 0 not. The -1 (error) of reopening the new file by
// name to hash it over the old length cannot arise here: every entry keeps
// its first bytes.
int is_same_file(const logfile_entry& old_file, const logfile_entry& new_file, int file_id_mode);
bool same_identity(const logfile_entry& a, const logfile_entry& b, int file_id_mode);
// Whether new_file starts with the bytes old_file was hashed over: 1 or 0.
int same_head(const logfile_entry& old_file, const logfile_entry& new_file);

old2new_matrix setup_old2new(const std::vector<logfile_entry>& old_files,
                             const std::vector<logfile_entry>& new_files, int file_id_mode);
// Leaves each old file mapped to one new file at most, and each new file
// to one old file.
void resolve_old2new(old2new_matrix& old2new);

// Maps old files that are gone or truncated to their copies.
void map_copies(old2new_matrix& old2new, const std::vector<logfile_entry>& old_files,
                const std::vector<logfile_entry>& new_files, int file_id_mode);
// Moves copies listed while they were being written on to where their
// original (now gone or truncated) was read to.
void catch_up_copies(const old2new_matrix& old2new, const std::vector<logfile_entry>& old_files,
                     std::vector<logfile_entry>& new_files, int file_id_mode);

// A copy taken while its original is still there and not yet truncated
// (the moment between the copy and the truncation, or while the copy is
// being written) holds a prefix of the original, which is read on: the
// copy is read as far as the original is.
struct prefix_copy {
    std::size_t copy;
    std::size_t original;
    std::uint64_t before;  // the copy's position before this check read anything
};
std::vector<prefix_copy> find_prefix_copies(const old2new_matrix& old2new,
                                            const std::vector<logfile_entry>& old_files,
                                            const std::vector<logfile_entry>& new_files,
                                            int file_id_mode);
