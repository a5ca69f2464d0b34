package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.util.EnumSet;
import java.util.List;
import java.util.Set;

/**
 * Archives carry no file modes, so the packing tool lists the files that were packed with an
 * execute bit in the descriptor ("executable=" lines), and the entry point gives them mode 0755
 * again before the application starts, where an install left them without. Only regular files
 * inside the application folder are changed, reached without following a link at any level; a
 * file the user may not change (an install for all users) is left as it is and logged. Main
 * thread.
 */
final class ExecutableBits {
  private static final Set<PosixFilePermission> MODE_0755 = EnumSet.of(
      PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE,
      PosixFilePermission.OWNER_EXECUTE, PosixFilePermission.GROUP_READ,
      PosixFilePermission.GROUP_EXECUTE, PosixFilePermission.OTHERS_READ,
      PosixFilePermission.OTHERS_EXECUTE);

  private ExecutableBits() {}

  static void restore(File folder, List<String> executables) {
    for (String relative : executables) {
      try {
        restoreOne(folder.toPath(), relative);
      } catch (NoSuchFileException e) {
        Log.line("executable " + relative + " is listed but not installed in " + folder);
      } catch (IOException e) {
        Log.line("cannot make " + relative + " executable: " + e);
      }
    }
  }

  private static void restoreOne(Path folder, String relative) throws IOException {
    String[] parts = relative.split("/");
    Path path = folder;
    for (int i = 0; i < parts.length; i++) {
      path = path.resolve(parts[i]);
      PosixFileAttributes attributes =
          Files.readAttributes(path, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
      boolean last = i == parts.length - 1;
      if (last ? !attributes.isRegularFile() : !attributes.isDirectory()) {
        Log.line("not making " + relative + " executable: " + path + " is "
                 + (attributes.isSymbolicLink() ? "a link" : "not a regular "
                    + (last ? "file" : "folder")));
        return;
      }
      if (last) {
        Set<PosixFilePermission> mode = attributes.permissions();
        if (mode.contains(PosixFilePermission.OWNER_EXECUTE)
            && mode.contains(PosixFilePermission.GROUP_EXECUTE)
            && mode.contains(PosixFilePermission.OTHERS_EXECUTE)) {
          return;
        }
        // Without following links the view changes the mode through a descriptor opened with
        // O_NOFOLLOW, so a link put there since the check above is refused, not followed.
        Files.getFileAttributeView(path, PosixFileAttributeView.class, LinkOption.NOFOLLOW_LINKS)
            .setPermissions(MODE_0755);
        Log.line("made " + relative + " executable again");
      }
    }
  }
}
