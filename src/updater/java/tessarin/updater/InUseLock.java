package tessarin.updater;

import java.io.File;
import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;

/**
 * A shared lock on the "TessarinInUse" file of a versioned folder, held for as long as something
 * runs from that folder. Whoever removes a version folder first takes an exclusive lock on the same
 * file, renames the folder away while holding it, and only then deletes it; so a folder whose
 * file is locked exclusively right now is on its way out and must not be started from. The lock
 * is a POSIX record lock, which conflicts with the native side's open-file-description locks as
 * it must. The JVM drops a record lock when any channel of it on the file is closed, so nothing
 * else here ever opens that file. Held until release() or the JVM's end; main thread.
 */
final class InUseLock {
  static final String FILE_NAME = "TessarinInUse";

  /** The lock is held. */
  static final int HELD = 0;
  /** The folder has no marker (installed before markers existed): nothing to lock. */
  static final int NO_MARKER = 1;
  /** Its remover holds the exclusive lock, or it was renamed away meanwhile. */
  static final int BEING_REMOVED = 2;
  /** The marker cannot be opened or locked (a link, no permission, an I/O error). */
  static final int FAILED = 3;

  final File folder;
  final int state;
  final String problem;
  private FileChannel channel;

  private InUseLock(File folder, int state, String problem, FileChannel channel) {
    this.folder = folder;
    this.state = state;
    this.problem = problem;
    this.channel = channel;
  }

  static InUseLock tryShared(File folder) {
    Path marker = new File(folder, FILE_NAME).toPath();
    Object before;
    try {
      before = fileKey(marker);
    } catch (NoSuchFileException e) {
      return new InUseLock(folder, NO_MARKER, null, null);
    } catch (IOException e) {
      return new InUseLock(folder, FAILED, e.toString(), null);
    }
    FileChannel channel = null;
    try {
      channel = FileChannel.open(marker, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS);
      FileLock lock = channel.tryLock(0, Long.MAX_VALUE, true);
      if (lock == null) {
        channel.close();
        return new InUseLock(folder, BEING_REMOVED, "its remover holds it", null);
      }
      // A remover renames the folder away before it lets go: when the name still leads to the
      // file that was opened, this lock protects the folder that will be started.
      if (before == null || !before.equals(fileKey(marker))) {
        channel.close();
        return new InUseLock(folder, BEING_REMOVED, "it was replaced meanwhile", null);
      }
      return new InUseLock(folder, HELD, null, channel);
    } catch (NoSuchFileException e) {
      closeQuietly(channel);
      return new InUseLock(folder, BEING_REMOVED, "it was moved away meanwhile", null);
    } catch (IOException e) {
      closeQuietly(channel);
      return new InUseLock(folder, FAILED, e.toString(), null);
    } catch (OverlappingFileLockException e) {
      closeQuietly(channel);
      return new InUseLock(folder, FAILED, "this JVM holds it already", null);
    }
  }

  void release() {
    closeQuietly(channel);
    channel = null;
  }

  /** For the log: what happened to the lock on the folder. */
  String describe() {
    switch (state) {
      case HELD:
        return "holding a shared lock on " + FILE_NAME + " of " + folder;
      case NO_MARKER:
        return folder + " has no " + FILE_NAME + " (installed before in-use markers): not locked";
      case BEING_REMOVED:
        return folder + " is being removed (" + problem + ")";
      default:
        return "cannot lock " + FILE_NAME + " of " + folder + ": " + problem;
    }
  }

  private static Object fileKey(Path path) throws IOException {
    return Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS)
        .fileKey();
  }

  private static void closeQuietly(FileChannel channel) {
    if (channel == null) return;
    try {
      channel.close();
    } catch (IOException e) {
      // closing a read-only channel loses nothing
    }
  }
}
