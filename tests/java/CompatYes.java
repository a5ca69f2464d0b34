// A JRE compatibility class that accepts every JRE it runs on.
public class CompatYes {
  public static void main(String[] args) {
    System.exit(72);
  }
}
