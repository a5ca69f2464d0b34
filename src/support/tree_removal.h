// Removing a folder tree in a way no one can redirect. Root removes version folders that hold
// "unrestricted" folders where every user may create files, folders and links, and rename them
// while the removal runs. So the walk never uses a path string below the folder being removed:
// each folder is opened from its parent's descriptor without following a link, each entry is
// looked at and removed relative to the descriptor of the folder that holds it, a link is removed
// as a link, and no other file system is entered. A folder swapped for a link or another folder
// during the walk is removed where it now sits (inside the tree) or left; its old place is never
// followed. Used by every removal of the launcher and the updater (DeleteFolder). Plain functions
// on the calling thread; they log like DeleteFolder.
#pragma once

enum class TreeRemoval {
  kRemoved,     // nothing of the tree is left
  kPartly,      // some entries (or the folder itself) stayed; each is logged
  kCannotOpen,  // the path is no folder that can be opened without following a link
};

// Removes the folder at path with everything in it. The path itself is never followed when it is
// a link (the caller decides what to do with a link: see DeleteFolder). Logs "Deleting DIR",
// "Deleting FILE", "Failed to delete" and "Failed to delete file" lines per entry.
TreeRemoval RemoveTree(const char* path);

// Removes folder_fd's contents (not the folder itself); `shown` is its path for the log lines.
// folder_fd is neither closed nor moved.
TreeRemoval EmptyTree(int folder_fd, const char* shown);

// The most folders held open at once during a walk. A deeper tree has its deepest folder moved up
// into the folder being emptied (still inside the tree) and removed from there in a later pass, so
// that no tree, however deep, runs the process out of descriptors. Tests lower it.
extern int g_tree_removal_open_depth;
