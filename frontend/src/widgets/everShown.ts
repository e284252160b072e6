import { ref, watch, type Ref } from 'vue';

// A page builds its display the first time it is shown and keeps it after:
// the start-up of the page pays only for the page in front.
export function useEverShown(props: { shown: boolean }): Ref<boolean> {
  const ever = ref(props.shown);
  watch(
    () => props.shown,
    (v) => {
      if (v) ever.value = true;
    },
  );
  return ever;
}
