package tessarin.updater;

/**
 * The entry point's own log: one line per decision on standard output, where the launcher's lines
 * went before it, tagged "[Entry]" and with the milliseconds since the entry point started, so
 * that a slow step shows. Any thread.
 */
final class Log {
  private static final long START = System.currentTimeMillis();

  private Log() {}

  static void line(String message) {
    System.out.println("[Entry] +" + (System.currentTimeMillis() - START) + "ms " + message);
  }
}
