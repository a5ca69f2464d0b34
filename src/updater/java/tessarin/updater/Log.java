package tessarin.updater;

/**
 * The entry point's own log: one line per decision on standard output, where the launcher's lines
 * went before it, tagged "[Entry]" and with the milliseconds since the entry point's main began,
 * so that a slow step shows. Any thread.
 */
final class Log {
  private static final long START = System.nanoTime();

  private Log() {}

  /** Called first thing, so that the times count from there. */
  static void start() {}

  static void line(String message) {
    long tenths = (System.nanoTime() - START) / 100000;
    System.out.println("[Entry] +" + tenths / 10 + "." + tenths % 10 + "ms " + message);
  }
}
