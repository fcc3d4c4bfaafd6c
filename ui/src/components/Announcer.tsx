import { useCallback, useState } from 'preact/hooks';
import { KEPT_ANNOUNCEMENTS } from '../announcements';

export interface Announcement {
  key: number;
  text: string;
}

/**
 * The page's polite live region. Each announcement is a line of its own, added at the end,
 * so that two said one after the other are both read, and none is read twice.
 */
export function Announcer({ announcements }: { announcements: readonly Announcement[] }) {
  return (
    <div class="visually-hidden" role="log" aria-live="polite" aria-relevant="additions">
      {announcements.map((said) => (
        <p key={said.key}>{said.text}</p>
      ))}
    </div>
  );
}

/** The latest announcements, and the function that adds to them. */
export function useAnnouncements(): [readonly Announcement[], (texts: readonly string[]) => void] {
  const [announcements, setAnnouncements] = useState<readonly Announcement[]>([]);
  const announce = useCallback((texts: readonly string[]) => {
    if (texts.length === 0) return;
    setAnnouncements((kept) => {
      let key = kept.length > 0 ? kept[kept.length - 1].key : 0;
      const added = texts.map((text) => ({ key: ++key, text }));
      return [...kept, ...added].slice(-KEPT_ANNOUNCEMENTS);
    });
  }, []);
  return [announcements, announce];
}
