import { pathParts } from '../format';

/** Past this many letters the start may be cut, down to the few its least width shows. */
const LONG_HEAD = 5;

/**
 * A path on one line that, when it does not fit, loses its middle rather than its end: the
 * start says where the folder is, the end which one it is. The whole path is the tooltip,
 * and it is what screen readers read.
 */
export function ShortenedPath({ path, class: className }: { path: string; class: string }) {
  const [head, tail] = pathParts(path);
  return (
    <div class={`shortened-path ${className}`} title={path}>
      <span class="visually-hidden">{path}</span>
      <span class="shortened-path-shown" aria-hidden="true">
        <span class={head.length > LONG_HEAD ? 'shortened-path-head shortened-path-head-long' : 'shortened-path-head'}>
          {head}
        </span>
        {/* Laid out right to left, so that a last name too long for the line loses its start;
            the name itself is isolated left to right, so its own order stays. */}
        <span class="shortened-path-tail">
          <bdi dir="ltr">{tail}</bdi>
        </span>
      </span>
    </div>
  );
}
